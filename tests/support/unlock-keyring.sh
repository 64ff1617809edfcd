#!/bin/sh
# unlock-keyring.sh [DAEMON ARGS...]: starts an unlocked login keyring in the current D-Bus
# session (--replace takes over from a running one) and returns once it answers.
# The daemon returns before it owns its bus name; a client that asks in that gap makes the bus
# start a second daemon, which finds the first one's half-written keyring and no login
# collection. So this waits (90 s at most) until the name has an owner and the collection
# reads as unlocked.
echo -n test | gnome-keyring-daemon "$@" --unlock --components=secrets >/dev/null 2>&1
bus() { dbus-send --session --print-reply "$@" 2>/dev/null; }
for _ in $(seq 900); do
  if bus --dest=org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner \
    string:org.freedesktop.secrets | grep -q 'boolean true' &&
    bus --dest=org.freedesktop.secrets /org/freedesktop/secrets/collection/login \
      org.freedesktop.DBus.Properties.Get string:org.freedesktop.Secret.Collection string:Locked |
    grep -q 'boolean false'; then
    exit 0
  fi
  sleep 0.1
done
echo "the keyring did not come up" >&2
exit 1
