"""A desktop notification service for the tests: owns
org.freedesktop.Notifications on a D-Bus bus and records what it is sent.

Connects to the bus at --address (default: the session bus), prints "READY"
once it owns the name, then "CAPABILITIES" whenever it is asked for them
and one line per notice it is asked to show:

  NOTIFY {"app_name": ..., "replaces_id": ..., "app_icon": ..., "summary": ...,
          "body": ..., "actions": [...], "hints": {...}, "expire_timeout": ...}

(one line of JSON; hints hold numbers and strings only).

  --capabilities LIST   what GetCapabilities answers, comma-separated
                        (default "body"; add "body-markup" to say bodies
                        may hold markup)
"""
import argparse
import json
import sys

import dbus
import dbus.bus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"


def plain(value):
    if isinstance(value, (dbus.Byte, dbus.Int16, dbus.Int32, dbus.Int64, dbus.UInt16, dbus.UInt32,
                          dbus.UInt64)):
        return int(value)
    if isinstance(value, dbus.Boolean):
        return bool(value)
    if isinstance(value, (dbus.Array, list)):
        return [plain(v) for v in value]
    if isinstance(value, (dbus.Dictionary, dict)):
        return {str(k): plain(v) for k, v in value.items()}
    if isinstance(value, (dbus.String, dbus.ObjectPath, str)):
        return str(value)
    return repr(value)


class Service(dbus.service.Object):
    def __init__(self, bus, capabilities):
        super().__init__(bus, PATH)
        self.capabilities = capabilities
        self.next_id = 0

    @dbus.service.method(NAME, in_signature="", out_signature="as")
    def GetCapabilities(self):
        print("CAPABILITIES", flush=True)
        return self.capabilities

    @dbus.service.method(NAME, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout):
        self.next_id += 1
        record = {"app_name": plain(app_name), "replaces_id": plain(replaces_id), "app_icon": plain(app_icon),
                  "summary": plain(summary), "body": plain(body), "actions": plain(actions),
                  "hints": plain(hints), "expire_timeout": plain(expire_timeout)}
        print("NOTIFY " + json.dumps(record, ensure_ascii=False), flush=True)
        return self.next_id

    @dbus.service.method(NAME, in_signature="u", out_signature="")
    def CloseNotification(self, _id):
        pass

    @dbus.service.method(NAME, in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        return ("lunetra-tests", "lunetra", "1", "1.2")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--address")
    p.add_argument("--capabilities", default="body")
    args = p.parse_args()
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.bus.BusConnection(args.address) if args.address else dbus.SessionBus()
    service = Service(bus, [c for c in args.capabilities.split(",") if c])
    name = dbus.service.BusName(NAME, bus, do_not_queue=True)
    print("READY", flush=True)
    loop = GLib.MainLoop()
    try:
        loop.run()
    finally:
        del name, service


if __name__ == "__main__":
    sys.exit(main())
