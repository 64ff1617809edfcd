#!/usr/bin/python3
# A tray watcher (org.kde.StatusNotifierWatcher) on the session bus that takes every call made to
# it (its introspection, its properties, an item's registration) and holds the answer, as a panel
# that is busy does: it writes each call to the file given, one line a call ("Member arguments"),
# and answers the calls it holds only when AnswerHeld is called on /HeldWatcher (which answers
# the number it let go); from then on it answers at once, as a watcher whose host is registered.
# Once it owns its name it writes "ready" to the second file.
#   held_tray_watcher.py CALLS_FILE READY_FILE
import sys
import threading

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

NAME = "org.kde.StatusNotifierWatcher"
PATH = "/StatusNotifierWatcher"
WATCHER_XML = """<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  <signal name="StatusNotifierHostRegistered"/>
</interface></node>"""
CONTROL_XML = """<node><interface name="org.varnela.HeldWatcher">
  <method name="AnswerHeld"><arg type="u" direction="out"/></method>
</interface></node>"""

lock = threading.Lock()
held = []
holding = True
items = []


def record(message):
    body = message.get_body()
    args = " ".join(str(v) for v in body.unpack()) if body is not None else ""
    with open(sys.argv[1], "a") as out:
        out.write(f"{message.get_member()} {args}".rstrip() + "\n")


def properties():
    return {
        "RegisteredStatusNotifierItems": GLib.Variant("as", items),
        "IsStatusNotifierHostRegistered": GLib.Variant("b", True),
        "ProtocolVersion": GLib.Variant("i", 0),
    }


def error(message, name, text):
    return Gio.DBusMessage.new_method_error_literal(message, "org.freedesktop.DBus.Error." + name, text)


def answer(bus, message):
    member = message.get_member()
    body = message.get_body()
    reply = Gio.DBusMessage.new_method_reply(message)
    if member == "Introspect":
        reply.set_body(GLib.Variant("(s)", (WATCHER_XML,)))
    elif member == "Get":
        value = properties().get(body.unpack()[1])
        if value is None:
            reply = error(message, "UnknownProperty", "no such property")
        else:
            reply.set_body(GLib.Variant("(v)", (value,)))
    elif member == "GetAll":
        reply.set_body(GLib.Variant("(a{sv})", (properties(),)))
    elif member == "RegisterStatusNotifierItem":
        service = body.unpack()[0]
        items.append(service)
        bus.emit_signal(None, PATH, NAME, "StatusNotifierItemRegistered", GLib.Variant("(s)", (service,)))
    elif member != "RegisterStatusNotifierHost":
        reply = error(message, "UnknownMethod", "no such method")
    bus.send_message(reply, Gio.DBusSendMessageFlags.NONE)


# Every call to the watcher's path passes here first (on the bus's own thread): while holding it
# is kept for later, else it is answered on the main loop.
def on_message(bus, message, incoming):
    if not incoming or message.get_message_type() != Gio.DBusMessageType.METHOD_CALL or message.get_path() != PATH:
        return message
    record(message)
    with lock:
        if holding:
            held.append(message)
            return None
    GLib.idle_add(lambda: answer(bus, message) and False)
    return None


def on_control(bus, _sender, _path, _iface, _method, _params, invocation):
    global holding
    with lock:
        holding = False
        calls = list(held)
        held.clear()
    for message in calls:
        answer(bus, message)
    invocation.return_value(GLib.Variant("(u)", (len(calls),)))


def on_bus(bus, _name):
    bus.add_filter(on_message)
    info = Gio.DBusNodeInfo.new_for_xml(CONTROL_XML).interfaces[0]
    bus.register_object("/HeldWatcher", info, on_control, None, None)


def on_name(_bus, _name):
    with open(sys.argv[2], "w") as out:
        out.write("ready\n")


Gio.bus_own_name(Gio.BusType.SESSION, NAME, Gio.BusNameOwnerFlags.NONE, on_bus, on_name, None)
GLib.MainLoop().run()
