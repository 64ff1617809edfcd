#!/usr/bin/env bash
# The update card and wall in the real binary under Xvfb: signed in to the local test workspace,
# with the updater pointed at a manifest on a local HTTPS server, main raises the card for the
# newer version; "Güncelle" puts up the wall with the download's progress; a workspace policy
# that forces an update nobody offers shows the wall's required form after a restart.
# Screenshots of each go to OUT.
set -uo pipefail
export VARNELA_BIN="$1"
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BIN="$ROOT/tests/signin/with-keyring.sh"
OUT="$2"
TENANT=acme SERVER_ARGS=()
. "$ROOT/tests/signin/workspace.sh"

# The release server: the network tests' HTTPS server, serving the manifests from a folder.
mkdir -p "$TMP/certs" "$TMP/served"
"$ROOT/testing/tls/issue-cert.sh" "$TMP/certs" beta.varnela.test >/dev/null 2>&1
# It ends when its standard input closes: a pipe that stays open while the test runs.
mkfifo "$TMP/release.in"
VARNELA_TEST_STATIC_DIR="$TMP/served" node "$ROOT/tests/net/server.js" "$TMP/certs" <"$TMP/release.in" \
  >"$TMP/release.out" 2>"$OUT/release.log" &
exec 7>"$TMP/release.in"
RELEASE=$!
trap 'kill $SERVER $RELEASE 2>/dev/null; cleanup' EXIT
for _ in $(seq 900); do [ -s "$TMP/release.out" ] && break; sleep 0.1; done
RPORT=$(head -1 "$TMP/release.out")
check "the release server is ready (port ${RPORT:-none})" test -n "$RPORT"
[ -n "$RPORT" ] || exit 1
# The interface in its default language, Turkish, which the page takes from the system's.
export LANG=tr_TR.UTF-8 LANGUAGE=tr

# 1.5.1 is offered; its download sends a quarter of its announced length and then stalls, so
# the wall can be seen while it downloads.
ARTIFACT="https://beta.varnela.test:$RPORT/stall-body?n=1048576"
# Its signature is a real one of the test key, made as the signing command makes it (the trusted
# comment names the version and platform), so the download starts; its bytes never arrive whole.
echo stand-in >"$TMP/release-1.5.1"
minisign -S -q -s "$ROOT/tests/updater/keys/test.key" -t "varnela 1.5.1 linux-x86_64" -m "$TMP/release-1.5.1" \
  </dev/null >/dev/null 2>&1
SIG=$(base64 -w0 "$TMP/release-1.5.1.minisig")
printf '{"version":"1.5.1","notes":"test","platforms":{"linux-x86_64":{"url":"%s","signature":"%s"}}}' "$ARTIFACT" "$SIG" \
  >"$TMP/served/latest.json"
export VARNELA_TEST_UPDATER_ENDPOINT="https://beta.varnela.test:$RPORT/static/latest.json"
VARNELA_TEST_UPDATER_PUBKEY=$(cat "$ROOT/tests/updater/keys/test.pub")
export VARNELA_TEST_UPDATER_PUBKEY

# The main window's id: the visible window of main's size (its title follows the tenant).
main_id() {
  local id
  for id in $(xdotool search --onlyvisible --name 'varnela' 2>/dev/null); do
    xwininfo -id "$id" | grep -q 'Width: 1280' && { echo "$id"; return; }
  done
}
shot() { # window id, name
  sleep 0.7
  [ -n "$1" ] || { check "a window to take $2 from" false; return; }
  timeout 20 import -window "$1" "$OUT/$2.png"
  local colours
  colours=$(convert "$OUT/$2.png" -format %k info: 2>/dev/null || echo 0)
  check "screenshot $2 shows a rendered page ($colours colours)" test "$colours" -gt 2
}
PAGE='const fill = (el, v) => { Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(el, v); el.dispatchEvent(new Event("input", {bubbles: true})); return true; }; const enter = (el) => { el.dispatchEvent(new KeyboardEvent("keydown", {key: "Enter", bubbles: true})); return true; }; const step = () => document.querySelector("[data-window=login]")?.dataset.step; const workspace = () => document.querySelector("[data-window=login] input");'
CARD='return document.querySelector("[data-testid=update-card-title]")?.textContent ?? null'
WALL='const w = document.querySelector("[data-testid=forced-update-wall]"); return w ? w.dataset.form + " " + (w.querySelector("[data-testid=update-progress-line]")?.textContent ?? w.textContent.includes("v1.6.0")) : null'

start_shell "$OUT/stderr.log"
sign_in alice@acme.test Parola123!
check "main offers the update found by the updater" wait_for main "$CARD" '"Yeni sürüm hazır · v1.5.1"'
shot "$(main_id)" 1-update-card

check "the install starts from the card" wait_for main 'const b = document.querySelectorAll("[data-testid=update-card] button"); if (b.length !== 2) return false; b[1].click(); return true' true
check "the wall shows the download's progress" wait_for main "$WALL" '"downloading %'
shot "$(main_id)" 2-forced-downloading
quit_shell
check "quit_app ends the first run with exit code 0 (got $code)" test "$code" = 0

# The workspace now requires 1.6.0, which the updater does not offer.
rm -f "$TMP/served/latest.json"
curl -sf -X PATCH -H 'content-type: application/json' -d '{"latestVersion":"1.6.0","forceUpdate":true}' \
  "$CONTROL/state/settings" >/dev/null
start_shell "$OUT/stderr-2.log"
check "the restart shows the required wall naming 1.6.0" wait_for main "$WALL" '"required true"'
check "the restart removed what the interrupted download left beside the executable" \
  bash -c "! ls -A \"\$(dirname \"\$1\")\" | grep -q '^\.varnela\.update-'" _ "$VARNELA_BIN"
shot "$(main_id)" 3-forced-required
quit_shell
check "quit_app ends the second run with exit code 0 (got $code)" test "$code" = 0

[ $failures -eq 0 ] || { echo "--- stderr"; tail -20 "$OUT/stderr.log"; tail -20 "$OUT/stderr-2.log" 2>/dev/null; }
exit $((failures > 0))
