#!/usr/bin/python3
# A file manager on the session bus that takes ShowItems and holds the answer: it writes each
# call's URIs to the file given, one line a call, and answers the calls it holds only when
# AnswerHeld is called (which answers the number it let go).
#   silent_file_manager.py CALLS_FILE
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

XML = """<node><interface name="org.freedesktop.FileManager1">
  <method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
  <method name="AnswerHeld"><arg type="u" direction="out"/></method>
</interface></node>"""
held = []


def on_call(_bus, _sender, _path, _iface, method, params, invocation):
    if method == "ShowItems":
        held.append(invocation)
        with open(sys.argv[1], "a") as out:
            out.write(" ".join(params.unpack()[0]) + "\n")
        return
    count = len(held)
    for call in held:
        call.return_value(None)
    held.clear()
    invocation.return_value(GLib.Variant("(u)", (count,)))


def on_bus(bus, _name):
    info = Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0]
    bus.register_object("/org/freedesktop/FileManager1", info, on_call, None, None)


Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.FileManager1", Gio.BusNameOwnerFlags.NONE, on_bus, None, None)
GLib.MainLoop().run()
