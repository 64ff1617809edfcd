#!/bin/sh
# run-in-session.sh PROGRAM [ARGS...]: runs the program in a private D-Bus session with an
# unlocked keyring in a throwaway home folder.
set -e
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config" XDG_CACHE_HOME="$home/.cache"
unlock="$(cd "$(dirname "$0")/../support" && pwd)/unlock-keyring.sh"
exec dbus-run-session -- sh -c '"$0" && exec "$@"' "$unlock" "$@"
