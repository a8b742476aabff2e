#!/usr/bin/env python3
"""A stand-in for the desktop's notification service on a private session bus.

Usage: dbus-run-session -- python3 fake_notifications.py PROGRAM [ARGS...]

Owns org.freedesktop.Notifications, then runs PROGRAM with FAKE_NOTIFY_DIR set to a new
temporary folder and ends with its exit status. Each Notify call is logged to
FAKE_NOTIFY_DIR/calls (one JSON object a line) and answered with a new id.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

BUS_NAME = "org.freedesktop.Notifications"
OBJECT_PATH = "/org/freedesktop/Notifications"


class Notifications(dbus.service.Object):
    def __init__(self, bus, folder):
        super().__init__(bus, OBJECT_PATH)
        self.folder = folder
        self.last_id = 0

    @dbus.service.method(BUS_NAME, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout):
        self.last_id += 1
        record = {"app_name": str(app_name), "replaces_id": int(replaces_id), "app_icon": str(app_icon),
                  "summary": str(summary), "body": str(body), "actions": [str(a) for a in actions],
                  "expire_timeout": int(expire_timeout)}
        with open(os.path.join(self.folder, "calls"), "a", encoding="utf-8") as log:
            log.write(json.dumps(record) + "\n")
        return dbus.UInt32(self.last_id)

    @dbus.service.method(BUS_NAME, in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        return ("fake", "carvell-tests", "1", "1.2")


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    folder = tempfile.mkdtemp(prefix="carvell_fake_notify_")
    name = dbus.service.BusName(BUS_NAME, bus, do_not_queue=True)
    Notifications(bus, folder)
    loop = GLib.MainLoop()
    status = [1]
    child = subprocess.Popen(sys.argv[1:], env=dict(os.environ, FAKE_NOTIFY_DIR=folder))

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
