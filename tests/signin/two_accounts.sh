# Sourced by the real-binary tests that sign one account out and the next one in, after
# workspace.sh: a session bus without a Secret Service (so the message cache's key is a plain
# owner-only file the test can read), the workspace's control channel, Zeki (who shares nothing
# with Alice) to sign in after her, and the steps both tests take.
cat >"$TMP/session.conf" <<'XML'
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
XML
export DBUS_SESSION_CONFIG="$TMP/session.conf"

control() { # method, path, [JSON body]
  curl -sf -X "$1" -H 'Content-Type: application/json' ${3:+-d "$3"} "$CONTROL$2"
}
ZEKI_USER='{"tenant": "acme", "userId": "u-zeki", "email": "zeki@acme.test", "password": "Parola123!", "name": "Zeki Zorlu"}'
ZEKI_CHAT='{"id": "c-zeki", "tenant": "acme", "type": "direct", "memberIds": ["u-zeki", "u-carol"]}'
ZEKI_MESSAGE='{"convId": "c-zeki", "senderId": "u-carol", "text": "zeki-mesaj", "minutesAgo": 3}'
NAMED_ZEKI='return (document.querySelector("[data-qa=rail-avatar]")?.title ?? "").includes("Zeki Zorlu")'

open_chat() { # conversation id
  wait_for main "const row = document.querySelector('[data-qa=chat-row][data-chat-id=$1]'); if (!row) return false; row.click(); return !!document.querySelector('[data-testid=composer-input]')" true
}
# The login window after a sign-out may already stand on the e-mail step of the last workspace.
sign_in_as() { # email, prefix
  check "$2login page is ready" wait_for login "$PAGE return ['tenant', 'login'].includes(step())" true
  if hook eval login "$PAGE return step()" | grep -q '"tenant"'; then enter_workspace "$2"; fi
  sign_in_from_login_step "$1" Parola123! "$2"
}
# Signs Alice out through her avatar menu.
sign_out_alice() {
  check "Alice: the avatar menu opens" wait_for main "$PAGE if (document.querySelector('[data-testid=avatar-menu]')) return true; click('[data-qa=rail-avatar]'); return false" true
  check "Alice: the sign-out asks first" wait_for main "$PAGE return click('[data-qa=menu-sign-out]')" true
  check "Alice: sign-out starts" wait_for main "$PAGE return click('[data-qa=logout-confirm]')" true
  check "Alice: main signs out" wait_for main 'return document.querySelector("[data-window=main]")?.dataset.authed ?? null' '"false"'
}
# Zeki signs in and his chat shows.
sign_in_zeki() {
  sign_in_as zeki@acme.test "Zeki: "
  check "Zeki: main names him" wait_for main "$NAMED_ZEKI" true
  check "Zeki: his chat opens" open_chat c-zeki
  check "Zeki: his message shows" wait_for main "return document.querySelector('[data-testid=message-list]')?.textContent.includes('zeki-mesaj') ?? false" true
}
# Ends the run from main's page; then the message cache, read from outside with its key and the
# cache's SQL tool ($CACHE_SQL), must hold Zeki's message and none of the JSON list of marks.
quit_and_check_cache() { # JSON list of marks
  echo "eval 999 main await window.__VARNELA_IPC__.invoke('quit_app', {})" >&6
  wait_exit
  check "quit_app ends the run with exit code 0 (got $code)" test "$code" = 0
  local app_dir="$XDG_CONFIG_HOME/com.tiskaro.varnela.desktop" key rows
  key=$(tr -d '[:space:]' <"$app_dir/secrets/msgcache.key" 2>/dev/null)
  check "the cache key is a plain key file" test ${#key} = 64
  rows=$("$CACHE_SQL" "$app_dir/msgcache.db" "PRAGMA key = \"x'$key'\"; SELECT conv_id || ' ' || sender_id || ' ' || body FROM messages;" 2>&1)
  echo "$rows" | sed 's/^/     cache: /'
  check "the cache holds Zeki's message" grep -q 'c-zeki u-carol zeki-mesaj' <<<"$rows"
  check "the cache holds nothing of Alice" node -e 'const marks = JSON.parse(process.argv[1]); process.exit(marks.some((m) => process.argv[2].includes(m)) ? 1 : 0)' "$1" "$rows"
}
