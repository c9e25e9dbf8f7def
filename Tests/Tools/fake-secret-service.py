#!/usr/bin/python3
# A Secret Service of the session bus for tests (what a desktop's keyring
# offers kestro-run's credential store): the items given on the command
# line, looked up by their attributes and handed over in plain text.
#   fake-secret-service.py READY-FILE TARGET USER SECRET
# holds one item of the attributes target=TARGET, type=1, user=USER; writes
# READY-FILE once it owns its name on the bus, and runs until killed.
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

SERVICE = "org.freedesktop.Secret.Service"
ITEM = "org.freedesktop.Secret.Item"
SESSION = "org.freedesktop.Secret.Session"
PROPERTIES = "org.freedesktop.DBus.Properties"


class Exported(dbus.service.Object):
    """An object whose properties of one interface are a dict."""

    interface = ""

    def properties(self):
        return {}

    @dbus.service.method(PROPERTIES, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self.properties()[name]

    @dbus.service.method(PROPERTIES, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return self.properties() if interface in (self.interface, "") else {}


class Item(Exported):
    interface = ITEM

    def __init__(self, bus, path, attributes, secret):
        super().__init__(bus, path)
        self.attributes, self.secret = attributes, secret

    def properties(self):
        return {"Locked": dbus.Boolean(False), "Label": dbus.String("test item"),
                "Attributes": dbus.Dictionary(self.attributes, signature="ss"),
                "Created": dbus.UInt64(0), "Modified": dbus.UInt64(0)}

    def value(self, session):
        return dbus.Struct((dbus.ObjectPath(session), dbus.ByteArray(b""), dbus.ByteArray(self.secret.encode()),
                            dbus.String("text/plain")), signature="oayays")

    @dbus.service.method(ITEM, in_signature="o", out_signature="(oayays)")
    def GetSecret(self, session):
        return self.value(session)


class Session(Exported):
    interface = SESSION

    @dbus.service.method(SESSION)
    def Close(self):
        pass


class Service(Exported):
    interface = SERVICE

    def __init__(self, bus, items):
        super().__init__(bus, "/org/freedesktop/secrets")
        self.bus, self.items, self.sessions = bus, items, 0

    def properties(self):
        return {"Collections": dbus.Array([], signature="o")}

    @dbus.service.method(SERVICE, in_signature="sv", out_signature="vo")
    def OpenSession(self, algorithm, argument):
        if algorithm != "plain":
            raise dbus.exceptions.DBusException("only plain", name="org.freedesktop.DBus.Error.NotSupported")
        self.sessions += 1
        path = f"/org/freedesktop/secrets/session/s{self.sessions}"
        Session(self.bus, path)
        return dbus.String("", variant_level=1), dbus.ObjectPath(path)

    @dbus.service.method(SERVICE, in_signature="a{ss}", out_signature="aoao")
    def SearchItems(self, attributes):
        wanted = {k: v for k, v in attributes.items() if not k.startswith("xdg:")}
        found = [dbus.ObjectPath(i.__dbus_object_path__) for i in self.items
                 if all(i.attributes.get(k) == v for k, v in wanted.items())]
        return dbus.Array(found, signature="o"), dbus.Array([], signature="o")

    @dbus.service.method(SERVICE, in_signature="ao", out_signature="aoo")
    def Unlock(self, objects):
        return dbus.Array(objects, signature="o"), dbus.ObjectPath("/")

    @dbus.service.method(SERVICE, in_signature="aoo", out_signature="a{o(oayays)}")
    def GetSecrets(self, paths, session):
        return dbus.Dictionary({dbus.ObjectPath(i.__dbus_object_path__): i.value(session)
                                for i in self.items if i.__dbus_object_path__ in paths}, signature="o(oayays)")

    @dbus.service.method(SERVICE, in_signature="s", out_signature="o")
    def ReadAlias(self, name):
        return dbus.ObjectPath("/")


def main():
    ready, target, user, secret = sys.argv[1:5]
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    item = Item(bus, "/org/freedesktop/secrets/collection/login/1", {"target": target, "type": "1", "user": user,
                                                                      "comment": ""}, secret)
    service = Service(bus, [item])
    name = dbus.service.BusName("org.freedesktop.secrets", bus)  # owned while it is referenced
    open(ready, "w").close()
    GLib.MainLoop().run()
    del service, name


main()
