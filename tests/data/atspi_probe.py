#!/usr/bin/python3
"""What a screen reader gets from the program over the accessibility bus (AT-SPI).

  atspi_probe.py watch   registers for name changes with the registry, as a screen reader
                         does, prints READY, then one line per change:
                         NAME<TAB>object path<TAB>role<TAB>new name
                         until its standard input closes.
  atspi_probe.py tree    prints the accessible tree of every application on the bus, one
                         JSON object per node: path, role, name, description, value.

The accessibility bus is the one the session bus's org.a11y.Bus names.
"""
import json
import sys

import dbus
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

ACC = "org.a11y.atspi.Accessible"
PROPS = "org.freedesktop.DBus.Properties"
REGISTRY = "org.a11y.atspi.Registry"


def a11y_bus():
    session = dbus.SessionBus()
    address = session.get_object("org.a11y.Bus", "/org/a11y/bus").GetAddress(
        dbus_interface="org.a11y.Bus")
    return dbus.bus.BusConnection(str(address))


def node(bus, name, path):
    obj = bus.get_object(name, path, introspect=False)
    props = dbus.Interface(obj, PROPS)
    acc = dbus.Interface(obj, ACC)
    info = {
        "path": str(path),
        "role": str(acc.GetRoleName()),
        "name": str(props.Get(ACC, "Name")),
        "description": str(props.Get(ACC, "Description")),
    }
    try:
        info["value"] = float(props.Get("org.a11y.atspi.Value", "CurrentValue"))
    except dbus.DBusException:
        pass
    return info, [(str(n), str(p)) for n, p in acc.GetChildren()]


def tree(bus):
    root = bus.get_object(REGISTRY, "/org/a11y/atspi/accessible/root", introspect=False)
    apps = dbus.Interface(root, ACC).GetChildren()
    seen = set()
    todo = [(str(n), str(p), 0) for n, p in apps]
    while todo:
        name, path, depth = todo.pop(0)
        if (name, path) in seen or depth > 12:
            continue
        seen.add((name, path))
        try:
            info, children = node(bus, name, path)
        except dbus.DBusException:
            continue
        print(json.dumps(info, ensure_ascii=False), flush=True)
        todo += [(n, p, depth + 1) for n, p in children]


def watch(bus):
    registry = bus.get_object(REGISTRY, "/org/a11y/atspi/registry", introspect=False)
    event = "object:property-change:accessible-name"
    try:
        registry.RegisterEvent(event, dbus.Array([], signature="s"), "",
                               dbus_interface=REGISTRY)
    except dbus.DBusException:
        registry.RegisterEvent(event, dbus_interface=REGISTRY)

    def changed(kind, detail1, detail2, value, *rest, path=None, sender=None):
        if kind != "accessible-name":
            return
        # The event names its source; the new name is read from it, as a screen reader
        # reads it.
        try:
            info, _ = node(bus, sender, path)
        except dbus.DBusException:
            return
        print("NAME\t%s\t%s\t%s" % (path, info["role"], info["name"]), flush=True)

    bus.add_signal_receiver(changed, signal_name="PropertyChange",
                            dbus_interface="org.a11y.atspi.Event.Object",
                            path_keyword="path", sender_keyword="sender")
    loop = GLib.MainLoop()
    GLib.io_add_watch(sys.stdin.fileno(), GLib.IO_HUP | GLib.IO_IN | GLib.IO_ERR,
                      lambda *a: loop.quit() or False)
    print("READY", flush=True)
    loop.run()


def main():
    DBusGMainLoop(set_as_default=True)
    bus = a11y_bus()
    if sys.argv[1] == "tree":
        tree(bus)
    else:
        watch(bus)


if __name__ == "__main__":
    main()
