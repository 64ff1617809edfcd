#!/usr/bin/env bash
# A focused field left alone draws nothing new: the login window's workspace field has the focus
# and its caret, and the window's picture stays the same over more than a blink's period (a
# blinking caret would have been hidden and drawn again in that time, a frame each). The caret is
# drawn: the picture with the field focused differs from the one with the field blurred.
set -uo pipefail
BIN="$1"
OUT="$2"
for tool in xdotool import compare; do
  if ! command -v "$tool" >/dev/null; then echo "SKIP: $tool is not installed"; exit 77; fi
done
. "$(dirname "$0")/hooks.sh"
start_shell "$OUT/stderr.log"

field='document.querySelector("[data-window=login] input")'
check "the login page shows its workspace field" wait_for login "return !!$field" true
id=$(xdotool search --onlyvisible --name '^varnela$' 2>/dev/null | head -1)
# No window manager gives the window the keyboard focus here; the X server is asked for it.
xdotool windowfocus "$id"
check "the field and its page have the focus" wait_for login "$field.focus(); return document.activeElement === $field && document.hasFocus()" true
# The pointer stays outside the window, so no hover changes the picture.
xdotool mousemove $((W - 1)) $((H - 1))
same() { [ "$(compare -metric AE "$1" "$2" null: 2>&1 | cut -d' ' -f1)" = 0 ]; }
# The field's first frames (its focus ring's transition) have settled once two pictures agree.
import -window "$id" "$OUT/first.png"
settled() { import -window "$id" "$OUT/focused.png" && same "$OUT/first.png" "$OUT/focused.png" || { cp "$OUT/focused.png" "$OUT/first.png"; false; }; }
check "the focused field's picture settles" wait_until 90 settled
# Pictures until at least 1.5 s have passed since the settled one: three half-second blink turns.
start=$(date +%s%3N) changed=0 shots=0
while [ $(($(date +%s%3N) - start)) -lt 1500 ] || [ "$shots" -lt 6 ]; do
  import -window "$id" "$OUT/later.png"
  shots=$((shots + 1))
  same "$OUT/focused.png" "$OUT/later.png" || { changed=1; cp "$OUT/later.png" "$OUT/changed.png"; }
done
check "the picture stays the same while the field is focused and left alone ($shots pictures)" test "$changed" = 0
check "the field keeps the focus" wait_for login "return document.activeElement === $field && document.hasFocus()" true
hook eval login "$field.blur(); return true" >/dev/null
blurred() { import -window "$id" "$OUT/blurred.png" && ! same "$OUT/focused.png" "$OUT/blurred.png"; }
check "the caret was drawn: the blurred field's picture differs" wait_until 90 blurred

quit_shell
check "the shell ends with 0" test "$code" = 0
exit $((failures > 0))
