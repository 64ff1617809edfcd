#!/usr/bin/env bash
# Installs what is missing: Debian packages (apt-get) and the locked npm packages (npm ci).
set -euo pipefail
cd "$(dirname "$0")/.."

mapfile -t pkgs < <(grep -vE '^\s*(#|$)' scripts/apt-packages.txt)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# node and npm may come from outside Debian on this machine; skip them when present.
if command -v node >/dev/null && command -v npm >/dev/null; then
  missing=("${missing[@]/nodejs/}"); missing=("${missing[@]/npm/}")
fi
missing=($(printf '%s\n' "${missing[@]}" | grep -v '^$' || true))
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  echo "[deps] installing: ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# npm ci only when the lock file changed since the last install. The message cache's engine
# (third_party/sqlcipher) is only C sources for CMake: its package's install script, which would
# build a Node addon, never runs; the lock file's integrity hash checks the sources.
for dir in web testing/workspace third_party/sqlcipher; do
  [ -f "$dir/package-lock.json" ] || continue
  flags=(--no-audit --no-fund --loglevel=error)
  [ "$dir" = third_party/sqlcipher ] && flags+=(--ignore-scripts)
  stamp="$dir/node_modules/.lock-stamp"
  if [ ! -f "$stamp" ] || ! cmp -s "$dir/package-lock.json" "$stamp"; then
    echo "[deps] npm ci in $dir"
    (cd "$dir" && npm ci "${flags[@]}")
    cp "$dir/package-lock.json" "$stamp"
  fi
done
