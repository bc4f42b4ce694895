#!/usr/bin/env python3
"""The soak's verdict from its samples (bench/soak.sh).
    soak_report.py SAMPLES REFERENCE_SECONDS PROBLEMS
SAMPLES: one line a sample, "t state anon_kib pss_kib tree_pss_kib fds threads heap_kib
renderers", state "shown" or "hidden".

Growth per hour: the slope of a least-squares fit of value ~ a + b*t + c*hidden over the
samples after the reference time (the state as a second variable, because the two states
differ by design: the banner's page is let go in the tray). Fails when the heap in use grows
by more than 2 MiB an hour.

Descriptors and threads: the web engine's thread pool starts and ends worker threads as work
comes, and a reconnect holds a socket for a moment, so single samples go up and down by a few
without anything leaking. A leak raises them for good; so, state by state, the median of the
last third of the run is compared with the median of the reference time (the first ten
minutes of an hour), and any rise fails. The highest values are printed as well.
"""
import statistics
import sys

rows = [l.split() for l in open(sys.argv[1]) if l.strip()]
warmup, problems = int(sys.argv[2]), int(sys.argv[3])
S = [(int(r[0]), r[1], *map(int, r[2:])) for r in rows]
if not S:
    print("soak: FAILED: no samples")
    sys.exit(1)
end = S[-1][0]
first = [s for s in S if s[0] < warmup]
later = [s for s in S if s[0] >= warmup]
last = [s for s in S if s[0] >= end - (end - warmup) / 3]


def solve(A, b):
    n = len(A)
    M = [A[i][:] + [b[i]] for i in range(n)]
    for c in range(n):
        p = max(range(c, n), key=lambda r: abs(M[r][c]))
        M[c], M[p] = M[p], M[c]
        if not M[c][c]:
            return None
        for r in range(n):
            if r != c:
                f = M[r][c] / M[c][c]
                M[r] = [M[r][k] - f * M[c][k] for k in range(n + 1)]
    return [M[i][n] / M[i][i] for i in range(n)]


def slope(idx):
    """Units of the column per hour over the samples after the reference time."""
    X = [[1.0, s[0] / 3600.0] + ([1.0 if s[1] == "hidden" else 0.0]) for s in later]
    y = [float(s[idx]) for s in later]
    if len(X) < 3:
        return float("nan")
    if len({x[2] for x in X}) == 1:  # one state only: without its column
        X = [x[:2] for x in X]
    k = len(X[0])
    A = [[sum(x[i] * x[j] for x in X) for j in range(k)] for i in range(k)]
    b = [sum(x[i] * v for x, v in zip(X, y)) for i in range(k)]
    sol = solve(A, b)
    return sol[1] if sol else float("nan")


heap = slope(2) / 1024
pss = slope(3) / 1024
tree = slope(4) / 1024
fails = []
print("growth per hour over the %d samples after %d s: heap in use %+.2f MiB/h, PSS of the "
      "program %+.2f MiB/h, of the whole tree %+.2f MiB/h; descriptors %+.1f/h, threads %+.1f/h"
      % (len(later), warmup, heap, pss, tree, slope(5), slope(6)))
if not heap <= 2.0:
    fails.append("heap grows %.2f MiB/h (limit 2)" % heap)
flat = []
for name, idx in (("descriptors", 5), ("threads", 6)):
    for state in ("shown", "hidden"):
        ref = [s[idx] for s in first if s[1] == state]
        now = [s[idx] for s in last if s[1] == state]
        if not ref:  # the state first came after the reference time: its first samples
            ref = [s[idx] for s in later if s[1] == state][:3]
        if not ref or not now:
            continue
        a, b = statistics.median(ref), statistics.median(now)
        print("%s while %s: median %g in the first %d s (highest %d), %g in the last third "
              "(highest %d)" % (name, state, a, warmup, max(ref), b, max(now)))
        flat.append("%s %s %g→%g" % (name, state, a, b))
        if b > a:
            fails.append("%s grew while %s: median %g, then %g" % (name, state, a, b))
if problems:
    fails.append("%d problems playing, hiding or showing (see the log)" % problems)
print("ROW | Soak, %d s through the program (a title every 5 s, cuts, switches, tray): growth "
      "per hour after the first %d s | heap %+.1f MiB/h, PSS %+.1f MiB/h (tree %+.1f); %s | – | – "
      "| heap ≤ 2 MiB/h, descriptors and threads flat |"
      % (end, warmup, heap, pss, tree, ", ".join(flat)))
print("soak: " + ("PASSED" if not fails else "FAILED: " + "; ".join(fails)))
sys.exit(1 if fails else 0)
