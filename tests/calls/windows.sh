#!/usr/bin/env bash
# The three call windows of the real binary under Xvfb, in each of their states, screenshotted
# into the output folder: the main page broadcasts made-up call objects (as `main` does for a
# real call) and the windows draw them; the video window's media owner captures the engine's
# fake camera and microphone for its preview. No workspace server is needed: nothing here
# signs in. The page language is Turkish.
#   windows.sh BINARY OUTPUT-FOLDER
set -uo pipefail
BIN="$1"
OUT="$2"
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
for tool in xdotool import convert; do
  if ! command -v "$tool" >/dev/null; then echo "SKIP: $tool is not installed"; exit 77; fi
done
. "$ROOT/tests/shell/netns.sh" "$@"
export LANG=tr_TR.UTF-8 LANGUAGE=tr
. "$ROOT/tests/shell/hooks.sh"
rm -f "$OUT"/*.png
start_shell "$OUT/stderr.log"

IPC='const ipc = window.__VARNELA_IPC__; const emit = (event, payload) => ipc.invoke("plugin:event|emit", { event, payload });'
IDLE='{ phase: "idle", kind: "audio", direction: "out", callId: "", convId: null, peerId: "u-ayse", peerName: "Ayşe Yılmaz", peerTitle: "Ürün Tasarımcısı", peerInitials: "AY", connectedAt: null, endedAt: null, link: "good", muted: false, camOn: true, hidden: false, offerer: false, ice: null, remoteRinging: false, peerMuted: false, peerCameraOn: true, upgradePending: false, peerMediaIssue: null, screenSharing: false, peerScreenOn: false, screenPrompt: false, screenSharePolicy: "enabled" }'
# Window titles as patterns of their ASCII part: xdotool's patterns miss the dash and the dotted letters.
declare -A TITLES=([call-toast]='^Gelen arama' [call-compact]='^Arama ' [call-video]='^G.*nt.*arama')

# Broadcasts the idle call with the given fields over it (a script object literal) from `main`.
broadcast() {
  hook eval main "$IPC await emit('call:state', Object.assign($IDLE, { connectedAt: Date.now() - 65000 }, $1)); return true" >/dev/null
}
show_only() { # label: shows that call window at a free spot and hides the others and the login window
  local l
  for l in login call-toast call-compact call-video; do
    [ "$l" = "$1" ] || hook eval main "await window.__VARNELA_IPC__.invoke('plugin:window|hide', { label: '$l' }); return true" >/dev/null
  done
  hook eval main "const ipc = window.__VARNELA_IPC__; await ipc.invoke('plugin:window|set_position', { label: '$1', x: 40, y: 40 }); await ipc.invoke('plugin:window|show', { label: '$1' }); return true" >/dev/null
}
# Screenshots the window once its page has come to rest and drawn; succeeds when the page still
# shows the selector after the picture, so the picture shows it too (a state that goes by itself,
# as the video controls hide, is brought about again for the next try).
snap_held() { # label, selector, window id, name[, a command that brings the state about]
  ${5:-}
  drawn_at_rest "$1" || return 1
  screenshot_rendered "$3" "$OUT/$4.png"
  case "$(HOOK_TIMEOUT=5 hook eval "$1" "return !!document.querySelector('$2')")" in *'"value":true'*) return 0 ;; esac
  return 1
}
# Waits until the window's page shows the selector, then screenshots the window once it is drawn.
snap() { # label, selector, name[, a command that brings the state about, run before each look]
  local id
  BEFORE_EACH=${4:-} check "$3: $1 shows $2" wait_for "$1" "return !!document.querySelector('$2')" true
  id=$(xdotool search --onlyvisible --name "${TITLES[$1]}" 2>/dev/null | head -1)
  if [ -z "$id" ]; then
    check "$3: the $1 window is on screen" false
    xdotool search --onlyvisible --name '.' 2>/dev/null | while read -r w; do echo "  visible: $(xdotool getwindowname "$w")"; done
    return
  fi
  check "$3: the picture is taken once $1 has drawn it at rest" wait_until 90 snap_held "$1" "$2" "$id" "$3" "${4:-}"
  check "$3: screenshot drawn ($colours colours)" test "$colours" -gt 20
}
# Moves the pointer over the video window so its controls show.
poke_video() {
  local id
  id=$(xdotool search --onlyvisible --name "${TITLES[call-video]}" 2>/dev/null | head -1)
  [ -n "$id" ] && xdotool mousemove --window "$id" 300 200 mousemove --window "$id" 310 205
}

check "the main page boots" wait_for main "return typeof window.__VARNELA_IPC__" '"object"'
for l in call-toast call-compact call-video; do
  check "$l boots" wait_for "$l" "return !!document.querySelector('[data-window=$l]')" true
done

# The toast: a person's call, its reply choices, a telephone call handed over by a colleague, the busy summary.
show_only call-toast
broadcast '{ phase: "incoming", direction: "in", callId: "t1" }'
snap call-toast '[data-testid=call-reply-open]' toast-incoming
hook eval call-toast "document.querySelector('[data-testid=call-reply-open]').click(); return true" >/dev/null
snap call-toast '[data-testid=call-reply]' toast-reply
broadcast '{ phase: "incoming", direction: "in", callId: "t2", pstn: true, peerId: null, peerInitials: "", peerTitle: "", peerName: "+90 532 123 45 67", peerNumber: "+905321234567", toLabel: "Destek hattı", transferFromName: "Can Demir" }'
snap call-toast '[data-testid=call-incoming]' toast-incoming-telephone
check "a telephone call offers no reply by message" wait_for call-toast "return !document.querySelector('[data-testid=call-reply-open]')" true
broadcast '{ phase: "ended", direction: "out", callId: "t3", endReason: "busy" }'
snap call-toast '[data-testid=call-summary]' toast-busy
broadcast '{ phase: "ended", direction: "out", callId: "t4", endReason: "ended", endedAt: Date.now() }'
snap call-toast '[data-testid=call-summary]' toast-ended

# The compact window: calling, active with a poor link and the peer muted, reconnecting, the
# device menu, and a held telephone call.
show_only call-compact
broadcast '{ phase: "outgoing", direction: "out", callId: "c1", remoteRinging: true, connectedAt: null }'
snap call-compact '[data-window=call-compact][data-phase=outgoing]' compact-outgoing
broadcast '{ phase: "active", direction: "out", callId: "c1", link: "poor", peerMuted: true }'
snap call-compact '[data-testid=call-poor]' compact-active
broadcast '{ phase: "active", direction: "out", callId: "c1", link: "reconnecting", muted: true }'
snap call-compact '[data-testid=call-reconnecting]' compact-reconnecting
broadcast '{ phase: "active", direction: "out", callId: "c1" }'
hook eval call-compact "document.querySelector('[data-testid=call-device-arrow]').click(); return true" >/dev/null
snap call-compact '[data-testid=call-device-menu] [data-section=set-out]' compact-device-menu
hook eval call-compact "document.body.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true })); return true" >/dev/null
check "compact: a press outside closes the device menu" wait_for call-compact "return !document.querySelector('[data-testid=call-device-menu]')" true
broadcast '{ phase: "active", direction: "in", callId: "c2", pstn: true, held: true, peerId: null, peerInitials: "", peerTitle: "", peerName: "+90 212 555 01 02", transferFromName: "Can Demir" }'
snap call-compact '[data-testid=call-hold]' compact-telephone
broadcast '{ phase: "active", direction: "out", callId: "c3", upgradePending: true }'
snap call-compact '[data-testid=call-upgrade]' compact-upgrade

# The video window: an active call with the local preview, the permission card, the sharing
# prompt and the lock cover.
broadcast '{ phase: "idle" }'
show_only call-video
broadcast '{ phase: "active", kind: "video", direction: "out", callId: "v1", offerer: true }'
check "video: the local preview plays the fake camera" wait_for call-video "return document.querySelector('[data-testid=call-local]')?.videoWidth > 0" true
snap call-video '[data-testid=call-video-view][data-controls="1"]' video-active poke_video
# At the smallest size the preview keeps clear of the control bar and its end button.
hook eval main "await window.__VARNELA_IPC__.invoke('plugin:window|set_size', { label: 'call-video', width: 480, height: 320 }); return true" >/dev/null
check "video: the window is at its smallest size" wait_for call-video "return innerWidth + 'x' + innerHeight" '"480x320"'
OVERLAP='const r = (s) => document.querySelector(s).getBoundingClientRect(); const p = r("[data-testid=call-pip]"), e = r("[data-testid=call-end]"); return p.right > e.left && p.left < e.right && p.bottom > e.top && p.top < e.bottom'
BEFORE_EACH=poke_video check "video: at 480 x 320 the preview does not cover the end button" wait_for call-video "$OVERLAP" false
snap call-video '[data-testid=call-video-view][data-controls="1"]' video-smallest poke_video
hook eval main "await window.__VARNELA_IPC__.invoke('plugin:window|set_size', { label: 'call-video', width: 700, height: 440 }); return true" >/dev/null
check "video: the window is back at its size" wait_for call-video "return innerWidth + 'x' + innerHeight" '"700x440"'
poke_video
hook eval call-video "document.querySelector('[data-testid=call-device-arrow]').click(); return true" >/dev/null
snap call-video '[data-testid=call-device-menu] [data-section=set-cam]' video-device-menu
hook eval call-video "document.body.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true })); return true" >/dev/null
hook eval call-video "const o = window.__varnelaCallOwnerForTesting; o.permError = { kind: 'camera', denied: true, noDevice: false }; o.onChange(); return true" >/dev/null
snap call-video '[data-testid=call-perm-overlay]' video-permission
hook eval call-video "const o = window.__varnelaCallOwnerForTesting; o.permError = null; o.onChange(); return true" >/dev/null
broadcast '{ phase: "active", kind: "video", direction: "out", callId: "v1", offerer: true, screenPrompt: true }'
snap call-video '[data-testid=call-screen-prompt]' video-screen-prompt
broadcast '{ phase: "active", kind: "video", direction: "out", callId: "v1", offerer: true }'
hook eval main "$IPC await emit('lock:changed', { locked: true }); return true" >/dev/null
snap call-video '[data-testid=call-lock-cover]' video-locked
hook eval main "$IPC await emit('lock:changed', { locked: false }); return true" >/dev/null

# A close request of the compact window (what the system's close does) hides it: the page refuses
# the close and, without a call, hides itself.
broadcast '{ phase: "idle" }'
show_only call-compact
check "compact: shown before the close" wait_for main "return await window.__VARNELA_IPC__.invoke('plugin:window|is_visible', { label: 'call-compact' })" true
hook eval call-compact "await window.__VARNELA_IPC__.invoke('plugin:window|close', { label: 'call-compact' }); return true" >/dev/null
check "compact: the close request hides it" wait_for main "return await window.__VARNELA_IPC__.invoke('plugin:window|is_visible', { label: 'call-compact' })" false

quit_shell
exit $((failures > 0))
