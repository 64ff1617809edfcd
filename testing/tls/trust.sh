#!/usr/bin/env bash
# Makes this machine's test CA (once), trusts it through the system store, and maps the test
# host names to 127.0.0.1 in /etc/hosts. Idempotent; needs root (CI and the README commands
# run as root). Leaf certificates are issued by issue-cert.sh.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
CA_DIR="${VARNELA_TEST_CA_DIR:-/var/lib/varnela-test-ca}"
SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"

if [ ! -f "$CA_DIR/ca.crt" ] || [ ! -f "$CA_DIR/ca.key" ]; then
  $SUDO mkdir -p "$CA_DIR"
  $SUDO chmod 755 "$CA_DIR"
  $SUDO openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -sha256 \
    -subj "/CN=Varnela Test CA" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
    -keyout "$CA_DIR/ca.key" -out "$CA_DIR/ca.crt" 2>/dev/null
  $SUDO chmod 644 "$CA_DIR/ca.crt"
fi
# The CA is trusted system-wide, so its key is root's alone (also on machines set up before).
$SUDO chown root:root "$CA_DIR/ca.key"
$SUDO chmod 600 "$CA_DIR/ca.key"

target=/usr/local/share/ca-certificates/varnela-test-ca.crt
if ! cmp -s "$CA_DIR/ca.crt" "$target" 2>/dev/null; then
  $SUDO cp "$CA_DIR/ca.crt" "$target"
  $SUDO update-ca-certificates >/dev/null 2>&1
fi

grep -vE '^\s*(#|$)' "$here/hosts.txt" | while read -r name; do
  if ! grep -qE "^127\.0\.0\.1[[:space:]]+.*\b${name//./\\.}\b" /etc/hosts; then
    echo "127.0.0.1 $name" | $SUDO tee -a /etc/hosts >/dev/null
  fi
done
