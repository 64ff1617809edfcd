#!/usr/bin/env bash
# The call path in the real binary: in the call-video window two RTCPeerConnections connect over
# loopback with the engine's fake capture devices, the remote video element reports a width, and
# getDisplayMedia answers with a track. Runs in a network namespace that has only loopback, so
# ICE and media stay on 127.0.0.1.
set -uo pipefail
BIN="$1"
OUT="$2"
. "$(dirname "$0")/netns.sh" "$@"
. "$(dirname "$0")/hooks.sh"
start_shell "$OUT/stderr.log"

IPC='window.__VARNELA_IPC__'
check "call-video page boots with its bridge" wait_for call-video "return $IPC ? $IPC.label : null" '"call-video"'
hook eval login "await $IPC.invoke('plugin:window|show', {label: 'call-video'}); return true" >/dev/null

# One page, two peers: offer and answer and every candidate handed across directly.
CALL='if (!window.__call) { window.__call = (async () => {
  const local = await navigator.mediaDevices.getUserMedia({video: {width: 320, height: 240}, audio: true});
  const a = new RTCPeerConnection(), b = new RTCPeerConnection();
  a.onicecandidate = (e) => e.candidate && b.addIceCandidate(e.candidate);
  b.onicecandidate = (e) => e.candidate && a.addIceCandidate(e.candidate);
  const v = document.createElement("video"); v.muted = true; v.autoplay = true; v.playsInline = true;
  document.body.appendChild(v);
  b.ontrack = (e) => { v.srcObject = e.streams[0]; };
  for (const t of local.getTracks()) a.addTrack(t, local);
  await a.setLocalDescription(await a.createOffer()); await b.setRemoteDescription(a.localDescription);
  await b.setLocalDescription(await b.createAnswer()); await a.setRemoteDescription(b.localDescription);
  window.__peers = {a, b, v};
  return true; })().catch((e) => String(e)); } return await window.__call'
check "two peers set up with the fake camera and microphone" wait_for call-video "$(tr '\n' ' ' <<<"$CALL")" true
check "the peers connect over loopback" wait_for call-video 'return window.__peers.a.connectionState + "/" + window.__peers.b.connectionState' '"connected/connected"'
check "the remote video reports a width" wait_for call-video 'return window.__peers.v.videoWidth > 0' true
pair='const s = await window.__peers.a.getStats(); let r = null; s.forEach((x) => { if (x.type === "candidate-pair" && x.state === "succeeded" && x.nominated) { const l = s.get(x.localCandidateId); r = l && l.address; } }); return r'
check "the media goes over 127.0.0.1" wait_for call-video "$pair" '"127.0.0.1"'
# The window table's switches reach the engine as they stand: its renderers carry the table's
# disabled features beside the test's own switches.
renderers_ok() {
  local p n=0 c
  for p in $(pgrep -x QtWebEngineProc); do
    c=$(tr '\0' ' ' <"/proc/$p/cmdline")
    case "$c" in *--type=renderer*) n=$((n + 1)); grep -q -- '--disable-features=[^ ]*IntensiveWakeUpThrottling' <<<"$c" || return 1 ;; esac
  done
  [ "$n" -gt 0 ]
}
check "the renderers run with the window table's disabled features" renderers_ok
check "getDisplayMedia answers with a video track" wait_for call-video 'try { const s = await navigator.mediaDevices.getDisplayMedia({video: true}); const t = s.getVideoTracks()[0]; const w = t ? t.getSettings().width : 0; s.getTracks().forEach((x) => x.stop()); return w > 0; } catch (e) { return String(e); }' true

id=$(xdotool search --name '^(Görüntülü arama|Video call) — varnela$' 2>/dev/null | head -1)
[ -n "$id" ] && import -window "$id" "$OUT/call-video.png" 2>/dev/null

quit_shell
check "the binary ends with exit code 0 (got $code)" test "$code" = 0
[ $failures -eq 0 ] || { echo "--- stderr"; tail -20 "$OUT/stderr.log"; }
exit $((failures > 0))
