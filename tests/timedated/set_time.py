#!/usr/bin/python3
'''set_time.py ADDRESS STEP_US TIMEOUT_S: calls systemd-timedated's
SetTime(STEP_US, relative=true, interactive=true) on the bus at ADDRESS,
allowing interactive authorization, and prints how it ended ("ok", the
D-Bus error's name, "timeout": no answer within TIMEOUT_S) and how long the
call took in ms, or "no-connection: why".'''

import sys
import time

from gi.repository import Gio, GLib


def main():
    address, step, timeout = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
    try:
        bus = Gio.DBusConnection.new_for_address_sync(
            address,
            Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
            None, None)
    except GLib.Error as error:
        print(f'no-connection: {error.message}')
        return
    start = time.monotonic()
    try:
        bus.call_sync('org.freedesktop.timedate1', '/org/freedesktop/timedate1', 'org.freedesktop.timedate1',
                      'SetTime', GLib.Variant('(xbb)', (step, True, True)), None,
                      Gio.DBusCallFlags.ALLOW_INTERACTIVE_AUTHORIZATION, int(timeout * 1000), None)
        outcome = 'ok'
    except GLib.Error as error:
        if Gio.DBusError.is_remote_error(error):
            outcome = Gio.DBusError.get_remote_error(error)
        elif error.matches(Gio.io_error_quark(), Gio.IOErrorEnum.TIMED_OUT):
            outcome = 'timeout'
        else:
            outcome = f'error: {error.message}'
    print(f'{outcome} {(time.monotonic() - start) * 1000:.1f}')


if __name__ == '__main__':
    main()
