#!/bin/sh
# Starts the program given in VARNELA_BIN inside the current D-Bus session with an unlocked
# login keyring, as a desktop session has one; the keyring lives in the test's XDG_DATA_HOME,
# so a restart with the same HOME finds the same key.
"$(dirname "$0")/../support/unlock-keyring.sh" || exit 1
exec "$VARNELA_BIN"
