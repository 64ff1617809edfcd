#!/usr/bin/env bash
# check-includes.sh [ROOT]: fails when a native module under ROOT/src (default: this checkout)
# includes a header of a module that is not below it, or when a module other than the shell
# includes a Qt header. A module is a folder of src/; "below" is the closure of the table here,
# which is the modules' CMake links (README, "Map of the tree"). Tests, tools, benchmarks and
# fuzz targets stand above every module and are not checked.
set -euo pipefail
root="${1:-$(dirname "$0")/..}"

# Each module and the modules it stands on directly, lowest first.
declare -A below=(
  [core]=""
  [store]="core"
  [voice]="core"
  [assets]="core"
  [net]="core store"
  [msgdb]="core store"
  [desktop]="core store"
  [media]="core store net"
  [updater]="core store net"
  [commands]="core store net media voice msgdb desktop"
  [loopback]="core commands media"
  [shellcore]="core store commands desktop updater"
  [shell]="core store net media commands loopback shellcore assets"
)

# Every module reachable from $1's table entry, and $1 itself.
reachable() {
  local seen=" $1 " todo=($1) m d
  while [ ${#todo[@]} -gt 0 ]; do
    m="${todo[0]}"
    todo=("${todo[@]:1}")
    for d in ${below[$m]}; do
      case "$seen" in *" $d "*) continue ;; esac
      seen+="$d "
      todo+=("$d")
    done
  done
  echo "$seen"
}

faults=0
for dir in "$root"/src/*/; do
  module=$(basename "$dir")
  if [ -z "${below[$module]+set}" ]; then
    echo "check-includes: src/$module is in no layer (add it to scripts/check-includes.sh and the README)" >&2
    faults=$((faults + 1))
    continue
  fi
  allowed=$(reachable "$module")
  while IFS=: read -r file line text; do
    [[ $text =~ ^#include\ \"([a-z_]+)/ ]] || continue
    target=${BASH_REMATCH[1]}
    case "$allowed" in *" $target "*) continue ;; esac
    echo "check-includes: ${file#"$root"/}:$line: $module includes $target, which is not below it" >&2
    faults=$((faults + 1))
  done < <(grep -rnE '^#include "[a-z_]+/' "$dir" --include='*.h' --include='*.cpp' || true)
  [ "$module" = shell ] && continue
  while IFS=: read -r file line text; do
    echo "check-includes: ${file#"$root"/}:$line: $module includes Qt, which only the shell does" >&2
    faults=$((faults + 1))
  # Qt's headers by either name (<QWidget>, <QtWidgets/QWidget>, <qwidget.h>), however spaced.
  done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*<(Q|q[a-z0-9_]*\.h>)' "$dir" --include='*.h' \
    --include='*.cpp' || true)
done
[ "$faults" -eq 0 ] || exit 1
echo "check-includes: every module includes only modules below it"
