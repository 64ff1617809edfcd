#!/usr/bin/python3
# A service on the session bus that owns the name given, takes every call to its object at the
# path given and never answers one. Its test object answers Held: how many calls it holds and the
# seconds since the first of them arrived (a caller gives up on a call after its time-out, 25 s
# by default, so a call that much younger is still pending).
#   silent_service.py NAME OBJECT_PATH
import sys
import time

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

XML = """<node><interface name="test.SilentService">
  <method name="Held"><arg type="u" direction="out"/><arg type="d" direction="out"/></method>
</interface></node>"""
NAME, PATH = sys.argv[1], sys.argv[2]
held = []
first = []


# Matched by path: a proxy sends to the name's owner, not to the name.
def hold_calls_to_the_object(_bus, message, incoming):
    is_call = incoming and message.get_message_type() == Gio.DBusMessageType.METHOD_CALL
    if not is_call or message.get_path() != PATH:
        return message
    if not first:
        first.append(time.monotonic())
    held.append(message)
    return None


def on_call(_bus, _sender, _path, _iface, _method, _params, invocation):
    since = time.monotonic() - first[0] if first else -1.0
    invocation.return_value(GLib.Variant("(ud)", (len(held), since)))


bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
bus.add_filter(hold_calls_to_the_object)
bus.register_object("/test", Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0], on_call, None, None)
Gio.bus_own_name_on_connection(bus, NAME, Gio.BusNameOwnerFlags.NONE, None, None)
GLib.MainLoop().run()
