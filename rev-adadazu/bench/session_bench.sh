#!/usr/bin/env bash
# A live session of the program on a paced test microphone (48 kHz stereo;
# 20 s without speech, then at least 60 s of fixture speech and pauses),
# driven through stdin/stdout as the host drives it, against floors
# measured in the same run:
#   - CPU time of the whole process per second of listening without speech,
#     against the VAD model alone on 16384 samples ten times a second
#     (runtime_bench --vad-paced; goal: at most 1.25 x), and the same with
#     speech;
#   - for every utterance, the delay from the end of its audio in the fed
#     stream to its final transcript event, against the decoder's own
#     decode time for it (its "utterance N Final Tms" line, or the early
#     final's when that served it; goal: at most the 600 ms hangover + 1.2 x
#     that time);
#   - the time from writing "start" to reading the ready event, against
#     load_models + warm_up alone (engine_bench BM_LoadAndWarmUp);
#   - peak resident memory against the WAV run of the same audio;
#   - level events while listening without speech: their rate and the
#     largest gap between two (goal: 9.5 to 10 a second, no gap over
#     150 ms);
#   - a quiet room on private PulseAudio and PipeWire servers
#     (quiet_room.sh): CPU per second of listening to a -60 dBFS noise bed,
#     whole process and per thread, against the same VAD floor (goal: at
#     most 0.5 x), and with speech playing over it. REV_BENCH_COMPARE=PROGRAM
#     runs that case on PROGRAM too (another build of the program, for a
#     before and after).
# The stream's start is taken as the moment "calibrating microphone" is
# read; audio positions count from there. The program's stderr is stamped
# as it is read, and the "offset" column (when the utterance's offset line
# came) splits each delay into segmentation and decoding. Lines read go to
# events.txt and session.err in the work folder.
#
#   - the final's latency: for every final, the time from its offset line
#     to the final event and from the end of its audio to the final event,
#     with their medians (goals with early finals on: offset to final under
#     30 ms when the final decode fits in the 500 ms left of the hangover;
#     end of speech to final at most 0.95 s with the micro model on a quiet
#     machine), and what the early final decodes cost: how many were kept
#     and how many thrown away, with the decode time of those thrown away.
#
# Builds into $REV_BENCH_DIR (default build-sessionbench/, git-ignored) a
# release tree of its own, and with --early off a second one whose program
# has early finals off. Nothing built here is committed.
#   rev-adadazu/bench/session_bench.sh [accurate|fast] [--threads N] [--early on|off] [--pauses]
#     mode: default accurate; --threads: the start's "threads" (default 0,
#     the program's choice); --early: early finals (default on); --pauses:
#     the speaker pauses 0.45 s inside every utterance and goes on.
set -euo pipefail
cd "$(dirname "$0")/../.."
mode=accurate threads=0 early=on pauses=""
while (($#)); do
  case "$1" in
    accurate|fast) mode=$1 ;;
    --threads) threads=$2; shift ;;
    --early) early=$2; shift ;;
    --pauses) pauses=pauses ;;
    *) echo "usage: session_bench.sh [accurate|fast] [--threads N] [--early on|off] [--pauses]" >&2; exit 2 ;;
  esac
  shift
done
case "$mode" in accurate) mode_arg=1 ;; fast) mode_arg=0 ;; esac
case "$early" in on|off) ;; *) echo "--early: on or off" >&2; exit 2 ;; esac
dir=${REV_BENCH_DIR:-build-sessionbench}
mkdir -p "$dir"
if [ ! -f "$dir/rev/build.ninja" ]; then
  cmake -S . -B "$dir/rev" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
ninja -C "$dir/rev" -j8 rev-adadazu rev_virtual_mic runtime_bench engine_bench >/dev/null
program_tree=rev
if [ "$early" = off ]; then
  program_tree=rev-early-off
  if [ ! -f "$dir/$program_tree/build.ninja" ]; then
    cmake -S . -B "$dir/$program_tree" -G Ninja -DCMAKE_BUILD_TYPE=Release -DREV_BENCHMARKS=OFF \
      -DREV_EARLY_FINAL=OFF >/dev/null
  fi
  ninja -C "$dir/$program_tree" -j8 rev-adadazu >/dev/null
fi

root=$(pwd)
bin=$root/$dir/$program_tree/rev-adadazu/rev-adadazu
plugin=$root/$dir/rev/rev-adadazu/librev_virtual_mic.so
runtime_bench=$root/$dir/rev/rev-adadazu/runtime_bench
engine_bench=$root/$dir/rev/rev-adadazu/engine_bench
model=$root/rev-adadazu/tests/data/micro-whisper.bin
vad=$root/rev-adadazu/tests/data/silero-vad-v6.2.0.ggml.bin
work=$root/$dir/live
mkdir -p "$work"

# The stream and its layout (seconds from the stream's start).
layout=$("$runtime_bench" --write-live-input "$work" $pauses)
read -r _ speech_start speech_end < <(grep '^speech ' <<<"$layout")
quiet_end=$(awk '/^quiet / { print $3 }' <<<"$layout")
mapfile -t ends < <(awk '/^utterance / { print $2 }' <<<"$layout")
cat >"$work/asound.conf" <<EOF
pcm_type.revtest { lib "$plugin" }
pcm."bench mic" { type revtest format "S16_LE" rate 48000 channels 2 source "$work/live.raw" at_end "silence" hint.show on }
EOF

us() { local t=${1/./}; echo $((10#$t)); }                  # EPOCHREALTIME in microseconds
at_s() { us "$(awk -v b="$1" -v s="$2" 'BEGIN { printf "%.6f", b + s }')"; }
cpu_ticks() { local f; read -r -a f <"/proc/$1/stat"; echo $((f[13] + f[14])); }
hz=$(getconf CLK_TCK)

echo "mode $mode, threads $threads, early finals $early${pauses:+, pauses inside utterances}, languages ko,en, $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "stream: ${quiet_end}s without speech, then ${#ends[@]} utterances up to ${speech_end}s"

# ---- the live session ----
# Its diagnostic lines are stamped with the time they were read.
coproc SESSION {
  ALSA_CONFIG_PATH="$work/asound.conf" exec "$bin" \
    2> >(while IFS= read -r l; do echo "$EPOCHREALTIME $l"; done >"$work/session.err")
}
pid=$SESSION_PID
to=${SESSION[1]} from=${SESSION[0]}
t_start=$(us "$EPOCHREALTIME")
printf '{"cmd":"start","mode":"%s","languages":["ko","en"],"prompt":"","modelPath":"%s","vadModelPath":"%s","threads":%d,"useGpu":false,"device":"bench mic"}\n' \
  "$mode" "$model" "$vad" "$threads" >&"$to"
t_loading="" t_warming="" t_ready="" t0=""
: >"$work/events.txt"
while read -r -t 60 line <&"$from"; do
  now=$(us "$EPOCHREALTIME")
  echo "$EPOCHREALTIME $line" >>"$work/events.txt"
  case "$line" in
    *'"loading model"'*) t_loading=$now ;;
    *'"warming up"'*) t_warming=$now ;;
    *'"event":"ready"'*) t_ready=$now warm_ms=$(sed -n 's/.*"warmUpMs":\([0-9]*\).*/\1/p' <<<"$line") ;;
    *'"calibrating microphone"'*) t0=$now; break ;;
    *'"state":"error"'*) echo "start failed: $line" >&2; exit 1 ;;
  esac
done
[ -n "$t0" ] || { echo "no start (see $work/session.err)" >&2; exit 1; }
t0_s=$(awk -v t="$t0" 'BEGIN { printf "%.6f", t / 1e6 }')

# CPU marks: after calibration, end of the quiet part, start and end of
# the speech part.
marks=("$(at_s "$t0_s" 2)" "$(at_s "$t0_s" "$quiet_end")" "$(at_s "$t0_s" "$speech_start")"
       "$(at_s "$t0_s" "$speech_end")")
cpu=() cpu_at=() finals=()
next=0 partial=""
while ((next < ${#marks[@]})); do
  # A read that times out keeps what it got of the line so far.
  if read -r -t 0.02 line <&"$from"; then
    line=$partial$line partial=""
    echo "$EPOCHREALTIME $line" >>"$work/events.txt"
    case "$line" in *'"isFinal":true'*) finals+=("$(us "$EPOCHREALTIME") $line") ;; esac
  elif (($? > 128)); then
    partial+=$line
  else
    echo "the session ended early (see $work/session.err)" >&2; exit 1
  fi
  now=$(us "$EPOCHREALTIME")
  while ((next < ${#marks[@]} && now >= marks[next])); do
    cpu[next]=$(cpu_ticks "$pid"); cpu_at[next]=$now; next=$((next + 1))
  done
done
echo '{"cmd":"stop"}' >&"$to"
while read -r -t 60 line <&"$from"; do
  line=$partial$line partial=""
  echo "$EPOCHREALTIME $line" >>"$work/events.txt"
  case "$line" in
    *'"isFinal":true'*) finals+=("$(us "$EPOCHREALTIME") $line") ;;
    *'"state":"idle"'*) break ;;
  esac
done
peak_kib=$(awk '/^VmHWM:/ { print $2 }' "/proc/$pid/status")
exec {to}>&-
wait "$pid" || true

# ---- floors ----
vad_line=$("$runtime_bench" --vad-paced 20)
"$engine_bench" --benchmark_filter="^BM_LoadAndWarmUp/$mode_arg/" \
  --benchmark_report_aggregates_only=true 2>/dev/null >"$work/load_floor.txt"
wav_line=$("$runtime_bench" --measure "$work/wav_run.log" "$bin" --wav "$work/live.wav" \
  --model "$model" --vad "$vad" --mode "$mode" --languages ko,en)
case "$wav_line" in *status=0) ;; *) echo "WAV run failed: $wav_line (see $work/wav_run.log)" >&2; exit 1 ;; esac

vad_share=$(sed -n 's/.*vad_cpu_per_s=\([0-9.]*\).*/\1/p' <<<"$vad_line")
load_ms=$(awk '/^BM_LoadAndWarmUp.*_median/ { v = $2; if ($3 == "s") v *= 1000; print v }' "$work/load_floor.txt")

echo
echo "CPU of the whole process, share of one core:"
awk -v q0="${cpu[0]}" -v q1="${cpu[1]}" -v a0="${cpu_at[0]}" -v a1="${cpu_at[1]}" \
    -v s0="${cpu[2]}" -v s1="${cpu[3]}" -v b0="${cpu_at[2]}" -v b1="${cpu_at[3]}" \
    -v hz="$hz" -v floor="$vad_share" 'BEGIN {
  quiet = (q1 - q0) / hz / ((a1 - a0) / 1e6)
  speech = (s1 - s0) / hz / ((b1 - b0) / 1e6)
  printf "  floor: VAD alone ten times a second  %6.2f %%\n", 100 * floor
  printf "  listening without speech (%4.1f s)     %6.2f %%  = %.2f x floor (goal: at most 1.25)\n", (a1 - a0) / 1e6, 100 * quiet, quiet / floor
  printf "  listening with speech    (%4.1f s)     %6.2f %%  = %.2f x floor\n", (b1 - b0) / 1e6, 100 * speech, speech / floor }'

echo
echo "final transcript after the end of the utterance's audio (ms; offset: its offset line;"
echo "to final: from the offset line to the final event):"
printf '  %4s %8s %8s %8s %8s %8s  %s\n' utt decode offset delay "to final" goal text
for f in "${finals[@]}"; do
  t=${f%% *}; line=${f#* }
  id=$(sed -n 's/.*"utteranceId":\([0-9]*\).*/\1/p' <<<"$line")
  text=$(sed -n 's/.*"text":"\([^"]*\)".*/\1/p' <<<"$line")
  decode=$(sed -n "s/.*utterance $id Final \([0-9]*\)ms.*/\1/p" "$work/session.err" | head -1)
  # A final served by its early decode took that decode's time.
  if grep -q "utterance $id final from its early decode" "$work/session.err"; then
    decode=$(sed -n "s/.*utterance $id early final \([0-9]*\)ms, kept.*/\1/p" "$work/session.err" | tail -1)
  fi
  offset_at=$(awk -v id="$id" '$0 ~ "utterance " id " offset" { print $1; exit }' "$work/session.err")
  if ((id < 1 || id > ${#ends[@]})); then echo "  utterance $id beyond the layout: $text"; continue; fi
  awk -v t="$t" -v t0="$t0" -v end="${ends[id - 1]}" -v d="$decode" -v o="$offset_at" -v id="$id" \
      -v text="$text" 'BEGIN {
    delay = (t - t0) / 1000 - end * 1000; goal = 600 + 1.2 * d
    offset = (o * 1e6 - t0) / 1000 - end * 1000
    printf "  %4d %8d %8.0f %8.0f %8.0f %8.0f  %s%s\n", id, d, offset, delay, delay - offset, goal, delay <= goal ? "" : "OVER ", text }'
done | tee "$work/delays.txt"
echo "  ${#finals[@]} finals for ${#ends[@]} utterances; $(grep -c OVER "$work/delays.txt" || true) over the goal"
awk '$1 ~ /^[0-9]+$/ { n++; d[n] = $4; f[n] = $5 }
  function median(a, n,   i, j, t) {
    for (i = 2; i <= n; i++) for (j = i; j > 1 && a[j - 1] > a[j]; j--) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
    return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2 }
  END { if (n) printf "  median: end of speech to final %.0f ms, offset line to final %.0f ms (%d finals)\n", median(d, n), median(f, n), n }' "$work/delays.txt"
# Early final decodes: each one made ends in "kept for", the ones a final
# used are logged as such, thrown-away ones are logged when they are
# dropped, with their decode time (their CPU: at most that time on each
# recognition thread).
awk -v threads="$threads" '
  / early final [0-9]+ms, kept for / { made++ }
  / final from its early decode/ { used++ }
  / early final dropped \(/ { dropped++; s = $0; sub(/.*dropped \(/, "", s); sub(/ms.*/, "", s); wasted += s }
  / early final: / { aborted++ }
  / Interim aborted$/ { interims++ }
  END { printf "  early finals: %d decoded, %d used by their final, %d thrown away (%d ms of decoding), %d aborted; %d interims aborted by their final\n", made, used, dropped, wasted, aborted, interims + 0 }' "$work/session.err"

echo
awk -v s="$t_start" -v l="$t_loading" -v w="$t_warming" -v r="$t_ready" -v f="$load_ms" -v u="$warm_ms" 'BEGIN {
  printf "start to ready %.0f ms; load_models + warm_up alone %.0f ms (median); difference %+.0f ms\n",
         (r - s) / 1000, f, (r - s) / 1000 - f
  printf "  (to \"loading model\" %.0f ms, loading %.0f ms, warm-up %d ms, then the microphone %.0f ms)\n",
         (l - s) / 1000, (w - l) / 1000, u, (r - w) / 1000 - u }'
wav_kib=$(sed -n 's/.*maxrss_kib=\([0-9]*\).*/\1/p' <<<"$wav_line")
# The test microphone's plugin holds its whole source in the session's
# memory; the WAV run holds the same audio as its input.
source_kib=$(( $(stat -c %s "$work/live.raw") / 1024 ))
awk -v p="$peak_kib" -v w="$wav_kib" -v m="$source_kib" 'BEGIN {
  printf "peak resident memory: session %.1f MiB, of which the test microphone'"'"'s source %.1f MiB;\n", p / 1024, m / 1024
  printf "  without it %.1f MiB against the WAV run of the same audio %.1f MiB: ratio %.2f (%+.1f MiB)\n",
         (p - m) / 1024, w / 1024, (p - m) / w, (p - m - w) / 1024 }'

# ---- level events ----
# Read while listening without speech, stamped as they were read.
level_events() {
  echo
  echo "level events while listening without speech:"
  awk -f "$root/rev-adadazu/bench/level_gaps.awk" \
      -v from="$(awk -v t="${cpu_at[0]}" 'BEGIN { printf "%.6f", t / 1e6 }')" \
      -v to="$(awk -v t="${cpu_at[1]}" 'BEGIN { printf "%.6f", t / 1e6 }')" "$work/events.txt"
}
level_events

# ---- a quiet room on PulseAudio and PipeWire ----
echo
"$root/rev-adadazu/bench/quiet_room.sh" "$work/quiet" "$runtime_bench" "$vad_share" "$bin" \
  ${REV_BENCH_COMPARE:+"$REV_BENCH_COMPARE"}
