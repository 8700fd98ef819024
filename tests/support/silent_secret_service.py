#!/usr/bin/python3
"""Takes the Secret Service's bus name on the bus at ADDRESS and never answers.

  silent_secret_service.py ADDRESS

Prints "READY" once it owns the name. No main loop runs, so every call to
the service stays unanswered, as with a service that hangs.
"""
import sys
import time

import dbus.bus

bus = dbus.bus.BusConnection(sys.argv[1])
if bus.request_name("org.freedesktop.secrets", dbus.bus.NAME_FLAG_DO_NOT_QUEUE) != dbus.bus.REQUEST_NAME_REPLY_PRIMARY_OWNER:
    sys.exit("the name is taken")
print("READY", flush=True)
while True:
    time.sleep(3600)
