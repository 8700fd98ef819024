#!/usr/bin/python3
"""Plays the desktop's network manager and login manager on a private bus.

  fake_system_services.py ADDRESS

Owns org.freedesktop.NetworkManager (with the State and Connectivity
properties Qt's network information reads) and org.freedesktop.login1 on
the bus at ADDRESS. Prints "READY" once it owns both names, then reads
commands on stdin, one a line, and prints "OK" once each is done:

  state N    the network manager's State becomes N (70: connected to the
             internet, 20: disconnected), announced with PropertiesChanged
  sleep B    the login manager signals PrepareForSleep(B), B true or false
"""
import sys

import dbus
import dbus.bus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

NM = "org.freedesktop.NetworkManager"
PROPERTIES = "org.freedesktop.DBus.Properties"


class NetworkManager(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, "/org/freedesktop/NetworkManager")
        self.properties = {"State": dbus.UInt32(70), "Connectivity": dbus.UInt32(4)}

    @dbus.service.method(PROPERTIES, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return self.properties if interface == NM else {}

    @dbus.service.method(PROPERTIES, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self.properties[name]

    @dbus.service.signal(PROPERTIES, signature="sa{sv}as")
    def PropertiesChanged(self, interface, changed, invalidated):
        pass

    def set(self, name, value):
        self.properties[name] = value
        self.PropertiesChanged(NM, {name: value}, dbus.Array([], signature="s"))


class LoginManager(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, "/org/freedesktop/login1")

    @dbus.service.signal("org.freedesktop.login1.Manager", signature="b")
    def PrepareForSleep(self, start):
        pass


def say(word):
    # One write: the reader takes a line only once its end has come.
    sys.stdout.write(word + "\n")
    sys.stdout.flush()


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.bus.BusConnection(sys.argv[1])
    names = [dbus.service.BusName(name, bus, do_not_queue=True)
             for name in (NM, "org.freedesktop.login1")]
    manager = NetworkManager(bus)
    login = LoginManager(bus)
    loop = GLib.MainLoop()

    def command(source, condition):
        line = sys.stdin.readline()
        if not line:
            loop.quit()
            return False
        words = line.split()
        if words[:1] == ["state"]:
            manager.set("State", dbus.UInt32(int(words[1])))
        elif words[:1] == ["sleep"]:
            login.PrepareForSleep(dbus.Boolean(words[1] == "true"))
        # The signal is on its way before the answer.
        bus.flush()
        say("OK")
        return True

    GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, command)
    say("READY")
    loop.run()
    del names


if __name__ == "__main__":
    main()
