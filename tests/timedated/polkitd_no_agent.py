'''python-dbusmock template: polkitd on a machine where no authentication
agent runs. Every check answers "not authorized, but could be after a
challenge", as polkitd does when no agent can ask the user.'''

import dbus
from dbusmock.templates import polkitd

# The stock template's names and set-up, for dbusmock's loader; of its
# methods, only this file's own are taken.
BUS_NAME, MAIN_OBJ, MAIN_IFACE, SYSTEM_BUS = polkitd.BUS_NAME, polkitd.MAIN_OBJ, polkitd.MAIN_IFACE, polkitd.SYSTEM_BUS
load = polkitd.load


@dbus.service.method(MAIN_IFACE, in_signature='(sa{sv})sa{ss}us', out_signature='(bba{ss})')
def CheckAuthorization(_self, _subject, _action_id, _details, _flags, _cancellation_id):
    return (False, True, {})
