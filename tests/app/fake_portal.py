#!/usr/bin/env python3
"""A stand-in for the desktop's file chooser portal on a private session bus.

Usage: dbus-run-session -- python3 fake_portal.py PROGRAM [ARGS...]

Owns org.freedesktop.portal.Desktop, then runs PROGRAM with FAKE_PORTAL_DIR set to a new
temporary folder and ends with its exit status. Each SaveFile or OpenFile call is logged to
FAKE_PORTAL_DIR/calls (one JSON object a line) and answered, through the Response signal on
the request's path, by what FAKE_PORTAL_DIR/answer holds: a path (returned as a file:// URI)
or "cancel".
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import urllib.parse

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

BUS_NAME = "org.freedesktop.portal.Desktop"
OBJECT_PATH = "/org/freedesktop/portal/desktop"
CHOOSER = "org.freedesktop.portal.FileChooser"
REQUEST = "org.freedesktop.portal.Request"


class Request(dbus.service.Object):
    @dbus.service.signal(REQUEST, signature="ua{sv}")
    def Response(self, response, results):
        pass


class FileChooser(dbus.service.Object):
    def __init__(self, bus, folder):
        super().__init__(bus, OBJECT_PATH)
        self.bus = bus
        self.folder = folder

    def _answer(self, method, parent, title, options, sender):
        token = str(options.get("handle_token", "t"))
        unique = sender.lstrip(":").replace(".", "_")
        path = f"{OBJECT_PATH}/request/{unique}/{token}"
        with open(os.path.join(self.folder, "calls"), "a", encoding="utf-8") as log:
            record = {"method": method, "parent": str(parent), "title": str(title),
                      "options": {str(k): (bool(v) if isinstance(v, dbus.Boolean) else str(v))
                                  for k, v in options.items()}}
            log.write(json.dumps(record) + "\n")
        with open(os.path.join(self.folder, "answer"), encoding="utf-8") as f:
            answer = f.read().strip()
        request = Request(self.bus, path)

        def respond():
            if answer == "cancel":
                request.Response(dbus.UInt32(1), dbus.Dictionary({}, signature="sv"))
            else:
                uri = "file://" + urllib.parse.quote(answer)
                uris = dbus.Array([uri], signature="s")
                request.Response(dbus.UInt32(0), dbus.Dictionary({"uris": uris}, signature="sv"))
            request.remove_from_connection()
            return False

        # After the method's reply, as a real portal answers once the player has chosen.
        GLib.idle_add(respond)
        return dbus.ObjectPath(path)

    @dbus.service.method(CHOOSER, in_signature="ssa{sv}", out_signature="o", sender_keyword="sender")
    def SaveFile(self, parent, title, options, sender=None):
        return self._answer("SaveFile", parent, title, options, sender)

    @dbus.service.method(CHOOSER, in_signature="ssa{sv}", out_signature="o", sender_keyword="sender")
    def OpenFile(self, parent, title, options, sender=None):
        return self._answer("OpenFile", parent, title, options, sender)


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    folder = tempfile.mkdtemp(prefix="carvell_fake_portal_")
    name = dbus.service.BusName(BUS_NAME, bus, do_not_queue=True)
    FileChooser(bus, folder)
    loop = GLib.MainLoop()
    status = [1]
    child = subprocess.Popen(sys.argv[1:], env=dict(os.environ, FAKE_PORTAL_DIR=folder))

    def ended(pid, code):
        status[0] = os.waitstatus_to_exitcode(code)
        loop.quit()

    GLib.child_watch_add(GLib.PRIORITY_DEFAULT, child.pid, ended)
    loop.run()
    del name
    shutil.rmtree(folder, ignore_errors=True)
    sys.exit(status[0] if status[0] >= 0 else 1)


if __name__ == "__main__":
    main()
