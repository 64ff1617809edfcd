#!/usr/bin/env bash
# issue-cert.sh OUT_DIR NAME... : a leaf certificate (OUT_DIR/server.crt, OUT_DIR/server.key)
# for the names, signed by this machine's test CA (run trust.sh first).
set -euo pipefail
out="$1"; shift
CA_DIR="${VARNELA_TEST_CA_DIR:-/var/lib/varnela-test-ca}"
mkdir -p "$out"
san=$(printf 'DNS:%s,' "$@"); san="${san%,}"
openssl req -newkey rsa:2048 -nodes -subj "/CN=$1" -keyout "$out/server.key" -out "$out/server.csr" 2>/dev/null
openssl x509 -req -in "$out/server.csr" -CA "$CA_DIR/ca.crt" -CAkey "$CA_DIR/ca.key" -CAcreateserial \
  -CAserial "$out/ca.srl" -days 30 -sha256 \
  -extfile <(printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' "$san") \
  -out "$out/server.crt" 2>/dev/null
cat "$out/server.crt" "$CA_DIR/ca.crt" > "$out/chain.crt"
rm -f "$out/server.csr"
