# Sourced by the real-binary tests that sign in to the workspace server, with ROOT and TENANT set.
# require_workspace [TOOL...] skips (exit 77) without the tools they drive the shell with (and any
# named), the workspace server's packages or the test host names.
require_workspace() {
  local tool
  for tool in xdotool xwininfo import node curl gnome-keyring-daemon "$@"; do
    if ! command -v "$tool" >/dev/null; then echo "SKIP: $tool is not installed"; exit 77; fi
  done
  if [ ! -d "$ROOT/testing/workspace/node_modules" ]; then echo "SKIP: the workspace server's packages are not installed"; exit 77; fi
  if ! getent hosts "$TENANT.varnela.test" >/dev/null; then echo "SKIP: test host names are not mapped (testing/tls/trust.sh)"; exit 77; fi
}
