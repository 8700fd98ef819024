#!/usr/bin/python3
"""Locks or unlocks the default collection of the Secret Service on the session bus.

  keyring_lock.py lock
  keyring_lock.py unlock PASSWORD

Unlocking goes through gnome-keyring's own interface for unlocking with the
password, so no prompt is involved: a test uses it to restore the keyring it
locked, whatever happened in between.
"""
import sys

import dbus

bus = dbus.SessionBus()
service = bus.get_object("org.freedesktop.secrets", "/org/freedesktop/secrets")
collection = dbus.ObjectPath("/org/freedesktop/secrets/aliases/default")

if sys.argv[1] == "lock":
    dbus.Interface(service, "org.freedesktop.Secret.Service").Lock([collection])
else:
    _, session = dbus.Interface(service, "org.freedesktop.Secret.Service").OpenSession("plain", dbus.String("", variant_level=1))
    secret = dbus.Struct((session, dbus.ByteArray(b""), dbus.ByteArray(sys.argv[2].encode()), "text/plain"))
    # The alias names no real path for this call: resolve it first.
    real = dbus.Interface(service, "org.freedesktop.Secret.Service").ReadAlias("default")
    dbus.Interface(service, "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface").UnlockWithMasterPassword(real, secret)
