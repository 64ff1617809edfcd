#!/usr/bin/env bash
# The include check refuses a small tree with one of each fault (an include of a module above,
# Qt outside the shell by any of its header names, a module in no layer) naming each line, and passes the same tree without
# them.
set -euo pipefail
check="$1"
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree"/src/{core,net,shell,shellcore,store,extra}
printf '#pragma once\n#include "core/text.h"\n' >"$tree/src/net/url.h"
printf '#include "shell/shell.h"\n#include <QWidget>\n' >"$tree/src/shell/shell.cpp"
printf '#include "core/text.h"\n' >"$tree/src/store/paths.cpp"
printf '#include "core/text.h"\n' >"$tree/src/extra/x.cpp"
printf '#include "net/url.h"\n' >"$tree/src/core/text.cpp"
printf '#include <QString>\n' >"$tree/src/store/settings.cpp"
printf '#include "core/text.h"\n#include <queue>\n#include <qwidget.h>\n  #  include <QtWebEngineWidgets/QWebEngineView>\n' \
  >"$tree/src/shellcore/routing.cpp"

expected="check-includes: src/core/text.cpp:1: core includes net, which is not below it
check-includes: src/extra is in no layer (add it to scripts/check-includes.sh and the README)
check-includes: src/shellcore/routing.cpp:3: shellcore includes Qt, which only the shell does
check-includes: src/shellcore/routing.cpp:4: shellcore includes Qt, which only the shell does
check-includes: src/store/settings.cpp:1: store includes Qt, which only the shell does"
if got=$(bash "$check" "$tree" 2>&1); then
  echo "FAIL: the faulty tree passed: $got"
  exit 1
fi
if [ "$got" != "$expected" ]; then
  printf 'FAIL: expected\n%s\ngot\n%s\n' "$expected" "$got"
  exit 1
fi

rm -r "$tree/src/extra" "$tree/src/core/text.cpp" "$tree/src/store/settings.cpp"
printf '#include "core/text.h"\n#include <queue>\n' >"$tree/src/shellcore/routing.cpp"
bash "$check" "$tree" >/dev/null || { echo "FAIL: the clean tree was refused"; exit 1; }
echo "ok"
