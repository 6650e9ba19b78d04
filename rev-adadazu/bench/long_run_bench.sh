#!/usr/bin/env bash
# Long run: the WAV run on 30 minutes of audio against the same run on one
# minute of the same make (one minute of the speech fixtures with 2 s of
# silence after each and silence to fill the minute, laid end to end 30
# times and once, under a faint room noise), with the test models. Reports
# for both the peak resident memory and the wall and CPU time per second of
# audio, and the ratios. Goal: peak memory at most 8 MiB above the short
# run's, time per second within 10 % of it (cost grows linearly with the
# audio, memory stays flat).
#
# Uses the release tree in build/ (scripts/build release), builds the
# program and runtime_bench there, and writes the inputs and logs to
# $REV_BENCH_DIR (default build-longbench/, git-ignored).
#   rev-adadazu/bench/long_run_bench.sh [runs] [fast|accurate] [minutes]
#   (defaults: 2 runs of each, accurate, 30 minutes)
set -euo pipefail
cd "$(dirname "$0")/../.."
runs=${1:-2}
mode=${2:-accurate}
minutes=${3:-30}
case "$mode" in fast|accurate) ;; *) echo "mode: fast or accurate" >&2; exit 2 ;; esac
dir=${REV_BENCH_DIR:-build-longbench}
mkdir -p "$dir"
scripts/build release rev-adadazu/rev-adadazu runtime_bench >/dev/null

bench=build/rev-adadazu/runtime_bench
ours=build/rev-adadazu/rev-adadazu
data=rev-adadazu/tests/data
model=$data/micro-whisper.bin
vad=$data/silero-vad-v6.2.0.ggml.bin

short_s=$("$bench" --write-long-input "$dir/short.wav" 1)
long_s=$("$bench" --write-long-input "$dir/long.wav" "$minutes")
echo "inputs: ${short_s}s and ${long_s}s of fixtures and silence, mode $mode, model $(basename "$model"), $runs runs each"

# One run: "wall_s=.. cpu_s=.. maxrss_kib=.. status=..", plus the audio
# length the run itself reports (with its 3 s of padding).
run_one() {
  local name=$1 input=$2 i=$3
  local log=$dir/$name-$i.log line audio
  line=$("$bench" --measure "$log" "$ours" --wav "$input" --model "$model" --vad "$vad" --mode "$mode")
  case "$line" in *status=0) ;; *) echo "$name run $i failed: $line (see $log)" >&2; exit 1 ;; esac
  audio=$(sed -n 's/.*processed \([0-9.]*\)s of audio in .*/\1/p' "$log" | tail -1)
  echo "$line audio_s=$audio"
}

# Runs alternate, short then long, so both see the same machine.
results=()
for ((i = 1; i <= runs; i++)); do
  for name in short long; do
    line=$(run_one "$name" "$dir/$name.wav" "$i")
    echo "  $name run $i: $line"
    results+=("$name $line")
  done
done

echo
printf '%-6s %4s %10s %12s %12s %10s\n' "" "run" "audio s" "wall ms/s" "cpu ms/s" "peak MiB"
printf '%s\n' "${results[@]}" | awk -F'[ =]' '
  { name = $1; n[name]++; w = $3; c = $5; m = $7; a = $11
    printf "%-6s %4d %10.1f %12.2f %12.2f %10.1f\n", name, n[name], a, 1000 * w / a, 1000 * c / a, m / 1024
    wps = w / a; cps = c / a
    if (!(name in bw) || wps < bw[name]) bw[name] = wps
    if (!(name in bc) || cps < bc[name]) bc[name] = cps
    if (m > bm[name]) bm[name] = m }
  END {
    printf "\nbest of each: wall ms/s short %.2f long %.2f, cpu ms/s short %.2f long %.2f\n",
           1000 * bw["short"], 1000 * bw["long"], 1000 * bc["short"], 1000 * bc["long"]
    printf "long / short: wall per second %.3f, cpu per second %.3f (goal: at most 1.10)\n",
           bw["long"] / bw["short"], bc["long"] / bc["short"]
    printf "peak memory: short %.1f MiB, long %.1f MiB, %+.1f MiB (goal: at most +8 MiB)\n",
           bm["short"] / 1024, bm["long"] / 1024, (bm["long"] - bm["short"]) / 1024 }'
