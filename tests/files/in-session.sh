#!/bin/sh
# Runs inside the test's D-Bus session: unlocks a login keyring, starts the stand-in file
# manager (STANDIN, recording to RECORD) and waits until it owns its name, then becomes the
# program given in VARNELA_BIN.
"$(dirname "$0")/../support/unlock-keyring.sh" || exit 1
"$STANDIN" "$RECORD" >"$RECORD.ready" &
for _ in $(seq 900); do grep -q ready "$RECORD.ready" 2>/dev/null && break; sleep 0.1; done
exec "$VARNELA_BIN"
