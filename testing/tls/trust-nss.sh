#!/usr/bin/env bash
# Trusts the test CA in the current user's NSS database ($HOME/.pki/nssdb), which is where the
# client's web engine looks for certificate authorities beyond its built-in ones: without it the
# pages' own connections to the test and demo workspaces (realtime, health probe, images) fail.
# Idempotent. The CA itself comes from trust.sh.
set -euo pipefail
CA="${VARNELA_TEST_CA_DIR:-/var/lib/varnela-test-ca}/ca.crt"
DB="$HOME/.pki/nssdb"
[ -f "$CA" ] || { echo "no test CA at $CA (run testing/tls/trust.sh first)" >&2; exit 1; }
mkdir -p "$DB" && chmod 700 "$HOME/.pki" "$DB"
[ -f "$DB/cert9.db" ] || certutil -d "sql:$DB" -N --empty-password
if ! certutil -d "sql:$DB" -L -n varnela-test-ca >/dev/null 2>&1; then
  certutil -d "sql:$DB" -A -t "C,," -n varnela-test-ca -i "$CA"
fi
