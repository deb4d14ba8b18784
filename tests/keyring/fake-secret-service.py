#!/usr/bin/python3
# A small Secret Service for the keyring probe, on whatever session bus it is started in. It keeps one
# locked item (the probe's stored sign-in) whose first unlock prompt misbehaves as asked; every later
# prompt completes at once and unlocks the item, as a user typing the password would.
#   --mode completes   the first prompt, once dismissed, says so with Completed (as a keyring should)
#   --mode no-completed   the first prompt answers Dismiss but never sends Completed
#   --mode silent      after showing the first prompt the service answers neither Dismiss nor Completed
# --prompted FILE is created once the first prompt shows.
# Runs under Debian's python3 (python3-dbus, python3-gi).
import argparse
import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

SERVICE = "org.freedesktop.Secret.Service"
PROMPT = "org.freedesktop.Secret.Prompt"
PROPERTIES = "org.freedesktop.DBus.Properties"
ROOT = "/org/freedesktop/secrets"
COLLECTION = ROOT + "/collection/login"
ITEM = COLLECTION + "/1"

parser = argparse.ArgumentParser()
parser.add_argument("--mode", choices=["completes", "no-completed", "silent"], required=True)
parser.add_argument("--prompted", required=True)
parser.add_argument("--service", required=True)
parser.add_argument("--secret", required=True)
options = parser.parse_args()

state = {"locked": True, "prompts": 0}
attributes = {"xdg:schema": "com.velmora.plugin.Session", "service": options.service, "account": "session"}


class Prompt(dbus.service.Object):
    def __init__(self, bus, path, first):
        super().__init__(bus, path)
        self.first = first

    def complete(self, dismissed, unlocked):
        self.Completed(dismissed, dbus.Array(unlocked, signature="o", variant_level=1))
        return False

    @dbus.service.method(PROMPT, in_signature="s", out_signature="")
    def Prompt(self, window_id):
        if self.first:
            open(options.prompted, "w").close()
            return
        state["locked"] = False
        GLib.idle_add(self.complete, False, [ITEM])

    @dbus.service.method(PROMPT, in_signature="", out_signature="", async_callbacks=("reply", "error"))
    def Dismiss(self, reply, error):
        if self.first and options.mode == "silent":
            return  # never answered
        reply()
        if not self.first or options.mode == "completes":
            GLib.idle_add(self.complete, True, [])

    @dbus.service.signal(PROMPT, signature="bv")
    def Completed(self, dismissed, result):
        pass

    @dbus.service.method(PROPERTIES, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return dbus.Dictionary({}, signature="sv")


class Service(dbus.service.Object):
    @dbus.service.method(SERVICE, in_signature="sv", out_signature="vo")
    def OpenSession(self, algorithm, argument):
        if algorithm != "plain":
            raise dbus.exceptions.DBusException("only plain", name="org.freedesktop.DBus.Error.NotSupported")
        return dbus.String("", variant_level=1), dbus.ObjectPath(ROOT + "/session/1")

    @dbus.service.method(SERVICE, in_signature="a{ss}", out_signature="aoao")
    def SearchItems(self, wanted):
        found = all(attributes.get(k) == v for k, v in wanted.items())
        items = [ITEM] if found else []
        empty = dbus.Array([], signature="o")
        if state["locked"]:
            return empty, dbus.Array(items, signature="o")
        return dbus.Array(items, signature="o"), empty

    @dbus.service.method(SERVICE, in_signature="ao", out_signature="aoo")
    def Unlock(self, objects):
        if not state["locked"]:
            return dbus.Array(objects, signature="o"), dbus.ObjectPath("/")
        state["prompts"] += 1
        path = ROOT + "/prompt/p%d" % state["prompts"]
        Prompt(bus, path, state["prompts"] == 1)
        return dbus.Array([], signature="o"), dbus.ObjectPath(path)

    @dbus.service.method(SERVICE, in_signature="aoo", out_signature="a{o(oayays)}")
    def GetSecrets(self, items, session):
        secrets = dbus.Dictionary({}, signature="o(oayays)")
        if not state["locked"]:
            for item in items:
                if item == ITEM:
                    secrets[item] = dbus.Struct((session, dbus.ByteArray(b""),
                                                 dbus.ByteArray(options.secret.encode()), "text/plain"))
        return secrets

    @dbus.service.method(SERVICE, in_signature="s", out_signature="o")
    def ReadAlias(self, name):
        return dbus.ObjectPath(COLLECTION)

    @dbus.service.method(PROPERTIES, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        if interface != SERVICE:
            return dbus.Dictionary({}, signature="sv")
        return dbus.Dictionary({"Collections": dbus.Array([COLLECTION], signature="o")}, signature="sv")

    @dbus.service.method(PROPERTIES, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self.GetAll(interface)[name]


DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
service = Service(bus, ROOT)
name = dbus.service.BusName("org.freedesktop.secrets", bus)
GLib.MainLoop().run()
