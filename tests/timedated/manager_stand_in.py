#!/usr/bin/python3
'''Stands in for systemd's manager (org.freedesktop.systemd1) on a test bus,
for systemd-timedated's question whether an NTP unit runs: the unit named by
the argument is loaded, enabled and active at its object path, escaped as
systemd escapes unit names; no other unit exists.'''

import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib


def unit_path(name):
    '''Every character but a letter, or a digit past the first, becomes _ and
    its two hex digits.'''
    label = ''.join(c if c.isascii() and (c.isalpha() or (i > 0 and c.isdigit())) else f'_{ord(c):02x}'
                    for i, c in enumerate(name))
    return '/org/freedesktop/systemd1/unit/' + (label or '_')


class ActiveUnit(dbus.service.Object):
    '''The unit's properties, whatever interface is asked for (timedated asks
    for all of them at once, with an empty interface name).'''

    STATE = {'LoadState': 'loaded', 'ActiveState': 'active', 'UnitFileState': 'enabled'}

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature='s', out_signature='a{sv}')
    def GetAll(self, _interface):
        return dbus.Dictionary(self.STATE, signature='sv')

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature='ss', out_signature='v')
    def Get(self, _interface, name):
        if name not in self.STATE:
            raise dbus.exceptions.DBusException(f'no property {name}',
                                                name='org.freedesktop.DBus.Error.UnknownProperty')
        return self.STATE[name]


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SystemBus()
    loop = GLib.MainLoop()
    bus.call_on_disconnection(lambda _bus: loop.quit())
    name = dbus.service.BusName('org.freedesktop.systemd1', bus, do_not_queue=True)
    ActiveUnit(name, unit_path(sys.argv[1]))
    loop.run()


if __name__ == '__main__':
    main()
