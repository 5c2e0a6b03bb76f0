'''python-dbusmock template: polkitd on a machine where no authentication
agent runs. Every check answers "not authorized, but could be after a
challenge", as polkitd does when no agent can ask the user.'''

import dbus

# The stock template's names and set-up (BUS_NAME, MAIN_OBJ, ..., load), for
# dbusmock's loader; its methods are not taken.
from dbusmock.templates.polkitd import BUS_NAME, MAIN_IFACE, MAIN_OBJ, SYSTEM_BUS, load  # noqa: F401 pylint: disable=unused-import


@dbus.service.method(MAIN_IFACE, in_signature='(sa{sv})sa{ss}us', out_signature='(bba{ss})')
def CheckAuthorization(_self, _subject, _action_id, _details, _flags, _cancellation_id):
    return (False, True, {})
