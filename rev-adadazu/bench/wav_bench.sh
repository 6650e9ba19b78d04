#!/usr/bin/env bash
# Offline WAV run against whisper.cpp's own command-line transcriber on the
# same file (the fixtures laid end to end, about 60 s), the same model and
# the same thread count: wall time, CPU time and peak resident memory of
# both, and their ratios. Then the run's split between analysis (gain
# control, VAD, segmentation) and decoding, and the analysis cost against
# the VAD model alone (runtime_bench).
#
# Builds into $REV_BENCH_DIR (default build-wavbench/, git-ignored): our
# release tree with whisper.cpp's whisper-cli in it, built with the same CPU
# and ggml settings as our program. Nothing built here is committed.
#   rev-adadazu/bench/wav_bench.sh [runs]     (default 3 runs of each)
set -euo pipefail
cd "$(dirname "$0")/../.."
runs=${1:-3}
dir=${REV_BENCH_DIR:-build-wavbench}
mkdir -p "$dir"

# whisper-cli comes from the same tree, so it is built with exactly our CPU
# flags (x86-64-v3 by default; pass -DREV_NATIVE=ON in REV_BENCH_CMAKE_ARGS
# for the machine-tuned build).
if [ ! -f "$dir/rev/build.ninja" ]; then
  cmake -S . -B "$dir/rev" -G Ninja -DCMAKE_BUILD_TYPE=Release -DREV_PEER_TOOLS=ON \
    ${REV_BENCH_CMAKE_ARGS:-} >/dev/null
fi
ninja -C "$dir/rev" rev-adadazu runtime_bench whisper-cli >/dev/null

bench=$dir/rev/rev-adadazu/runtime_bench
ours=$dir/rev/rev-adadazu/rev-adadazu
peer=$dir/rev/bin/whisper-cli
data=rev-adadazu/tests/data
model=$data/micro-whisper.bin
vad=$data/silero-vad-v6.2.0.ggml.bin
input=$dir/fixtures.wav

seconds=$("$bench" --write-input "$input")
# The WAV run's thread rule: one less than the cores, at most 4, at least 1.
cores=$(nproc)
threads=$(( cores <= 1 ? 1 : (cores - 1 < 4 ? cores - 1 : 4) ))
echo "input: ${seconds}s of fixtures ($input), model $(basename "$model"), $threads threads, $runs runs each"

# Best wall and CPU time and largest peak memory over the runs.
measure() {
  local name=$1 log=$2
  shift 2
  local best=""
  for ((i = 1; i <= runs; i++)); do
    local line
    line=$("$bench" --measure "$log" "$@")
    echo "  $name run $i: $line" >&2
    case "$line" in *status=0) ;; *) echo "$name failed: $line (see $log)" >&2; exit 1 ;; esac
    best=$(printf '%s\n%s\n' "$best" "$line" | awk -F'[ =]' '
      NF >= 6 { w = $2; c = $4; m = $6
                if (!seen || w < bw) bw = w; if (!seen || c < bc) bc = c; if (m > bm) bm = m; seen = 1 }
      END { printf "wall_s=%s cpu_s=%s maxrss_kib=%s", bw, bc, bm }')
  done
  echo "$best"
}

ours_best=$(measure "wav-run" "$dir/wav_run.log" "$ours" --wav "$input" --model "$model" --vad "$vad")
peer_best=$(measure "whisper-cli" "$dir/whisper_cli.log" "$peer" -m "$model" -f "$input" -t "$threads" -l ko -np)

echo
printf '%-12s %10s %10s %12s\n' "" "wall s" "cpu s" "peak MiB"
for row in "wav-run|$ours_best" "whisper-cli|$peer_best"; do
  echo "$row" | awk -F'[|= ]' '{ printf "%-12s %10.3f %10.3f %12.1f\n", $1, $3, $5, $7 / 1024 }'
done
paste -d' ' <(echo "$ours_best") <(echo "$peer_best") | awk -F'[ =]' '{
  printf "%-12s %10.2f %10.2f %+11.1f MiB (goal: at most +16 MiB)\n", "ratio", $2 / $8, $4 / $10, ($6 - $12) / 1024 }'

echo
pipeline=$(sed -n 's/.*processed [0-9.]*s of audio in \([0-9.]*\)s.*/\1/p' "$dir/wav_run.log" | tail -1)
"$bench" --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true \
  2>/dev/null | tee "$dir/runtime_bench.txt" | grep -E '^(BM_.*_median|audio|analysis)'
analysis_ms=$(awk '/^BM_AnalysisReplay.*_median/ { print $2 }' "$dir/runtime_bench.txt")
awk -v p="$pipeline" -v a="$analysis_ms" 'BEGIN {
  printf "wav-run pipeline %.2fs (its own line): analysis %.2fs (%.0f%%), decoding %.2fs (%.0f%%)\n",
         p, a / 1000, 100 * a / 1000 / p, p - a / 1000, 100 * (p - a / 1000) / p }'
