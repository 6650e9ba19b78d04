# Level events of a session log whose lines are "<EPOCHREALTIME> <event line>"
# (session_bench.sh's events.txt): their rate and the gaps between them
# within [from, to] (seconds, EPOCHREALTIME; the whole log when not given).
#   awk -f level_gaps.awk [-v from=S] [-v to=S] events.txt
/"event":"level"/ {
  t = $1 + 0
  if ((from != "" && t < from + 0) || (to != "" && t > to + 0)) next
  if (n > 0) {
    gap = t - last
    if (gap > max_gap) max_gap = gap
    if (gap > 0.150) over++
  } else {
    first = t
  }
  last = t
  n++
}
END {
  if (n < 2) { print "  fewer than two level events"; exit 1 }
  printf "  %d level events in %.1f s: %.2f a second; largest gap %.0f ms, %d gaps over 150 ms\n",
         n, last - first, (n - 1) / (last - first), 1000 * max_gap, over
}
