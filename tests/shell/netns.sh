# Sourced first by the real-binary tests with WebRTC media, with "$0" and its arguments: runs the
# script again inside a network namespace that has only loopback (so ICE and media stay on
# 127.0.0.1), skipping (exit 77) without the tools, and turns on the engine's stand-ins for camera,
# microphone and screen, and ICE candidates on the loopback interface (the engine leaves it out
# otherwise): test runs only. The permission requests still go through the shell (no fake
# prompt), whose grant also lets the page see the local addresses.
for tool in unshare ip; do
  if ! command -v "$tool" >/dev/null; then echo "SKIP: $tool is not installed"; exit 77; fi
done
if [ -z "${VARNELA_CALL_NETNS:-}" ]; then
  exec unshare -n env VARNELA_CALL_NETNS=1 bash "$0" "$@"
fi
ip link set lo up || { echo "SKIP: no loopback in the namespace"; exit 77; }
export QTWEBENGINE_CHROMIUM_FLAGS="--use-fake-device-for-media-stream --allow-loopback-in-peer-connection"
