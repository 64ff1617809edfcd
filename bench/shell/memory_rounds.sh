# Sourced by the memory benchmarks: interleaved rounds of two clients and the bare program, and
# the summary of what they wrote. Each caller defines client_round, other_round and bare_round,
# which append one line to $RESULTS: `who PSS anonymous [label:root:paint ...] | processes`.

memory_rounds() { # rounds: each round runs the three, the order turning each round
  local round who order
  echo "  load at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
  for round in $(seq "$1"); do
    case $((round % 3)) in
      1) order="client other bare" ;; 2) order="other bare client" ;; 0) order="bare client other" ;;
    esac
    for who in $order; do "${who}_round"; done
  done
  echo "  load at the end:   $(cut -d' ' -f1-3 /proc/loadavg)"
}

memory_summary() { # results file: medians, spread and ratios to the bare program; each round's processes
  python3 - "$1" <<'PY'
import statistics, sys
rows = {}
for line in open(sys.argv[1]):
    head, _, parts = line.partition('|')
    f = head.split()
    rows.setdefault(f[0], []).append((int(f[1]), int(f[2]), f[3:], parts.strip()))
def spread(v): return f"{statistics.median(v):6.0f} ({min(v)}-{max(v)})"
bare = rows.get('bare', [])
for who in ('client', 'other', 'bare'):
    r = rows.get(who, [])
    if not r: continue
    pss, anon = [x[0] for x in r], [x[1] for x in r]
    ratio = ''
    if who != 'bare' and bare:
        ratio = f"   ratio PSS {statistics.median(pss) / statistics.median([b[0] for b in bare]):.2f}x anonymous {statistics.median(anon) / statistics.median([b[1] for b in bare]):.2f}x"
    print(f"{who:6s} PSS {spread(pss)} MB  anonymous {spread(anon)} MB{ratio}   rounds {len(r)}")
    marks = {}
    for x in r:
        for m in x[2]:
            label, root, paint = m.split(':')
            marks.setdefault(label, ([], []))
            if int(root) >= 0: marks[label][0].append(int(root))
            if int(paint) >= 0: marks[label][1].append(int(paint))
    if marks:
        print('         root ready, ms from exec (median, min-max): ' + '; '.join(
            f"{l} {spread(a).strip() if a else 'not marked'}" + (f", paint {spread(p).strip()}" if p else '') for l, (a, p) in marks.items()))
    for x in r: print(f"         {x[3]}")
PY
}
