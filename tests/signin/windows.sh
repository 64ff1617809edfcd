# Shared by the real-binary tests of the login and main windows; sourced after hooks.sh and
# with OUT set: finding the two windows, waiting for them to map or unmap, screenshots once drawn,
# and the page helpers the hook scripts use.
window_id() { xdotool search --name "^$1\$" 2>/dev/null | head -1; }
# The login window's title is the program name, which the toolkit's client leader may carry too.
login_id() { xdotool search --onlyvisible --name '^varnela$' 2>/dev/null | head -1; }
mapped() { [ -n "$1" ] && xwininfo -id "$1" | grep -q "Map State: IsViewable"; }
shown() { # label: whether the window is mapped, for 90 s at most
  for _ in $(seq 450); do
    if [ "$1" = login ]; then mapped "$(login_id)" && return 0; else mapped "$(window_id 'varnela — Belkot')" && return 0; fi
    sleep 0.2
  done
  return 1
}
hidden() { # label: whether the window is unmapped, for 90 s at most
  for _ in $(seq 450); do
    if [ "$1" = login ]; then [ -z "$(login_id)" ] && return 0; else ! mapped "$(window_id 'varnela — Belkot')" && return 0; fi
    sleep 0.2
  done
  return 1
}
# Screenshots the window into OUT/NAME.png once its page has drawn what it rendered before the
# call (two frames) and the picture shows a page (more than two colours), 90 s at most for each.
shot() { # page label, window id, name
  check "the $1 page has drawn for screenshot $3" drawn "$1"
  screenshot_rendered "$2" "$OUT/$3.png"
  check "screenshot $3 shows a rendered page ($colours colours)" test "$colours" -gt 2
}
# Page helpers: set a field as typing does (through the value setter React watches), press Enter
# in a field, click the first button of a view. They go by element, not by text: the page's
# language follows the system's, and this one is "C".
PAGE='const fill = (el, v) => { Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(el, v); el.dispatchEvent(new Event("input", {bubbles: true})); return true; }; const enter = (el) => { el.dispatchEvent(new KeyboardEvent("keydown", {key: "Enter", bubbles: true})); return true; }; const click = (sel) => { const b = document.querySelector(sel); if (!b || b.disabled) return false; b.click(); return true; }; const step = () => document.querySelector("[data-window=login]")?.dataset.step; const workspace = () => document.querySelector("[data-window=login] input");'
# Signs in through the login window to the workspace at HOST with the e-mail and password, until
# main says it is signed in; each check's name starts with the prefix, when one is given.
sign_in() { # email, password, [prefix]
  local p=${3:-}
  check "${p}login page boots" wait_for login "$PAGE return step()" '"tenant"'
  enter_workspace "$p"
  sign_in_from_login_step "$1" "$2" "$p"
}
# On the login window's first step: the workspace at HOST, and on to the e-mail step.
enter_workspace() { # [prefix]
  hook eval login "$PAGE return fill(workspace(), '$HOST')" >/dev/null
  check "${1:-}workspace continues" wait_for login "$PAGE return workspace().value === '$HOST' && enter(workspace())" true
}
# From the login window's e-mail step: the e-mail and password, until main says it is signed in.
sign_in_from_login_step() { # email, password, [prefix]
  local p=${3:-}
  check "${p}login step shows" wait_for login "$PAGE return step()" '"login"'
  hook eval login "$PAGE return fill(document.getElementById('login-email'), '$1') && fill(document.getElementById('login-password'), '$2')" >/dev/null
  check "${p}sign-in starts" wait_for login "$PAGE const p = document.getElementById('login-password'); return p.value !== '' && enter(p)" true
  check "${p}main is signed in" wait_for main 'return document.querySelector("[data-window=main]")?.dataset.authed ?? null' '"true"'
}
# Records every top-level window the X server maps from now on into $TMP/maps.log; returns once
# the recorder is listening (it has seen a property change of its own on the root window).
watch_maps() {
  xev -root -event substructure -event property >"$TMP/maps.log" 2>/dev/null &
  MAP_WATCH=$!
  for _ in $(seq 900); do
    xprop -root -f _VARNELA_MAP_WATCH 8s -set _VARNELA_MAP_WATCH ready
    grep -q PropertyNotify "$TMP/maps.log" && return 0
    sleep 0.1
  done
  return 1
}
# Whether a window of this role (the window's label) was mapped since watch_maps.
was_mapped() { # label
  local id
  for id in $(sed -n 's/^ *event 0x[0-9a-f]*, window \(0x[0-9a-f]*\), override.*/\1/p' "$TMP/maps.log" | sort -u); do
    xprop -id "$id" WM_WINDOW_ROLE 2>/dev/null | grep -q "= \"$1\"" && return 0
  done
  return 1
}
never_mapped() { ! was_mapped "$1"; }
