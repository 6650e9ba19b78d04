#!/usr/bin/env bash
# Speed and memory with model files of the published whisper layouts
# (make_layout_model: the real models' sizes and encoder cost, zero weights,
# every decode says "." and ends), per model and thread count:
#   - layout_decode: load and warm-up time, and the median interim and final
#     decode (first step of the accurate plans) of a 3 s and a 10 s
#     utterance;
#   - a live replay (rev-adadazu-listen --replay, accurate mode) of the speech
#     fixtures laid end to end (62 s, 16 utterances): the sidecar's peak
#     resident memory, the median spacing of an utterance's interims in
#     voiced time (0.6 s at the 0.5 s cadence) and how many utterances had
#     none, utterances with a final of those with an onset, "audio evicted"
#     lines, how far behind the end of its utterance's audio the last final
#     came and the largest such lag, the client's exit status, and the
#     median final decode of its "early final"/"Final" lines;
#   - once per model, the WAV run (--wav, its own thread rule) of an 8 s
#     fixture: wall time and peak resident memory.
# Ends with the machine (cores, CPU, load average before and after).
#
# A name real-SIZE-TYPE (tiny, base, small; f16, q8_0, q5_0, …) takes the
# real model instead: the f16 conversion the model cache holds
# ($REV_MODEL_CACHE, default third_party/model-cache/rev-adadazu/models),
# or its checkpoint quantised by rev-adadazu-convert into $REV_BENCH_DIR/real/.
# Its decodes run on real speech in English and in Korean, each cut from
# sentences laid end to end ($REV_SIZES_EN and $REV_SIZES_KO: WAV files,
# by default the speech sets' Piper (English) and espeak-ng (Korean)
# sentences of bench/quality/speech, else the fixtures), so the decoder runs as
# many steps as the text has tokens; those rows go to a second table whose
# decode cells read "en / ko".
#
#   rev-adadazu/bench/model_sizes_bench.sh [NAME-TYPE:THREADS,... ...]
#     e.g. small-q5_0:2,4 large-v3-turbo-q8_0:8 real-base-q5_0:2,4
#     (default: the layout set below, about 40 minutes on 15 loaded cores;
#     REV_SIZES_SET=real: tiny, base and small, f16 and q5_0, real and
#     layout, on 2 and 4 threads). Decode repetitions: 3, or 1 for
#     medium and the large layouts ($REV_SIZES_RUNS overrides). --table
#     first prints the last run's tables again without running anything.
# Model files go to build-models/ (layout_models.sh), the work files to
# $REV_BENCH_DIR (default build-sizebench/); both git-ignored.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
dir=$root/${REV_BENCH_DIR:-build-sizebench}
build=$root/${REV_BUILD_DIR:-build}
mkdir -p "$dir"
table_only=""
if [ "${1:-}" = --table ]; then table_only=yes; shift; fi
configs=("$@")
if [ ${#configs[@]} -eq 0 ] && [ "${REV_SIZES_SET:-}" = real ]; then
  for m in tiny-f16 tiny-q5_0 base-f16 base-q5_0 small-f16 small-q5_0; do
    configs+=("real-$m:2,4" "$m:2,4")
  done
elif [ ${#configs[@]} -eq 0 ]; then
  configs=(tiny-f16:2,4,8 base-f16:2,4,8 small-f16:2,4,8 small-q5_0:2 medium-q5_0:4,8
           large-v3-turbo-q5_0:2,4,8 large-v3-turbo-q8_0:4 large-v3-q5_0:8)
fi
table=$dir/table.txt wavtable=$dir/wav_table.txt realtable=$dir/real_table.txt
if [ -z "$table_only" ]; then
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
ninja -C "$build" -j8 rev-adadazu rev-adadazu-listen rev_virtual_mic layout_decode runtime_bench \
  make_layout_model layout_quantize rev-adadazu-convert >/dev/null
bin=$build/rev-adadazu/rev-adadazu
listen=$build/rev-adadazu/rev-adadazu-listen
decode=$build/rev-adadazu/layout_decode
vad=$root/rev-adadazu/tests/data/silero-vad-v6.2.0.ggml.bin
wav=$root/rev-adadazu/tests/data/ko_meeting.wav
speech=$dir/speech.wav
"$build/rev-adadazu/runtime_bench" --write-input "$speech" >/dev/null

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
started=$SECONDS
: >"$table"
: >"$wavtable"
: >"$realtable"
data=$root/rev-adadazu/tests/data
# The speech sets' sentences (bench/quality/speech) when they are there.
sets=$root/bench/quality/speech
if [ -d "$sets/ljspeech" ]; then default_en=$(echo "$sets"/ljspeech/*.wav); else default_en="$data/en_report.wav $data/en_meeting.wav"; fi
if [ -d "$sets/espeak" ]; then default_ko=$(echo "$sets"/espeak/*.wav); else default_ko="$data/ko_toby.wav $data/ko_meeting.wav $data/ko_sunflower_mislabelled.wav"; fi
read -r -a speech_en <<<"${REV_SIZES_EN:-$default_en}"
read -r -a speech_ko <<<"${REV_SIZES_KO:-$default_ko}"
cache=${REV_MODEL_CACHE:-$root/third_party/model-cache/rev-adadazu/models}

# The file of real-SIZE-TYPE: the cached f16 conversion, or its checkpoint
# quantised once into $dir/real/.
real_model() {
  local size=${1%-*} type=${1##*-}
  local f16=$cache/openai--whisper-$size.bin
  if [ "$type" = f16 ]; then
    [ -s "$f16" ] || { echo "no $f16 (scripts/fetch-models)" >&2; return 1; }
    echo "$f16"
    return
  fi
  local file=$dir/real/$size-$type.bin
  if [ ! -s "$file" ]; then
    mkdir -p "$dir/real"
    "$build/rev-adadazu/rev-adadazu-convert" "$cache/hf/openai/whisper-$size" "$file.part" \
      --quantize "$type" >&2 && mv "$file.part" "$file"
  fi
  echo "$file"
}

# Peak resident memory (MiB) of the client's sidecar, polled until the client ends.
watch_sidecar() {
  local client=$1 out=$2 peak=0 child kib
  while kill -0 "$client" 2>/dev/null; do
    for child in $(pgrep -P "$client" 2>/dev/null); do
      kib=$(awk '/^VmHWM:/ { print $2 }' "/proc/$child/status" 2>/dev/null || true)
      if [ -n "$kib" ] && [ "$kib" -gt "$peak" ]; then peak=$kib; fi
    done
    echo "$peak" >"$out"
    sleep 0.5
  done
}

replay() {
  local model=$1 threads=$2 tag=$3
  local ev=$dir/$tag.events log=$dir/$tag.log
  "$listen" --model "$model" --vad "$vad" --threads "$threads" --replay "$speech" \
    --events "$ev" --log "$log" </dev/null >"$dir/$tag.out" 2>&1 &
  local client=$!
  watch_sidecar "$client" "$dir/$tag.peak" &
  local watcher=$!
  local status=0
  wait "$client" || status=$?
  wait "$watcher" || true
  local peak
  peak=$(cat "$dir/$tag.peak" 2>/dev/null || echo 0)
  # Stream positions count from the "calibrating microphone" event.
  awk -v status="$status" -v peak="$peak" -v logf="$log" '
    function num(key,   m) { if (match($0, "\"" key "\":-?[0-9]+")) { m = substr($0, RSTART, RLENGTH); sub(/.*:/, "", m); return m + 0 } return -1 }
    /calibrating microphone/ && t0 == "" { t0 = num("ms") }
    /"event":"transcript"/ && /"isFinal":true/ {
      finals++; lag = num("ms") - (t0 + num("endMs")) ; last = lag; if (lag > worst) worst = lag }
    END {
      while ((getline line < logf) > 0) {
        if (line ~ / onset at /) { onsets++; split(line, w, " "); onset_of[w[3]] = 1 }
        if (line ~ /evicted/) evicted++
        if (line ~ / Interim (dropped|[0-9]+ms)/ && match(line, /voiced=[0-9]+/)) {
          split(line, w, " "); u = w[3]; vo = substr(line, RSTART + 7, RLENGTH - 7) + 0
          if (u in prev) gaps[++ng] = vo - prev[u]
          prev[u] = vo; with_interim[u] = 1
        }
      }
      for (i = 2; i <= ng; i++) { g = gaps[i]; for (j = i - 1; j >= 1 && gaps[j] > g; j--) gaps[j + 1] = gaps[j]; gaps[j + 1] = g }
      spacing = ng == 0 ? "-" : sprintf("%.1f", (ng % 2 ? gaps[(ng + 1) / 2] : (gaps[ng / 2] + gaps[ng / 2 + 1]) / 2) / 1000)
      none = 0; for (u in onset_of) if (!(u in with_interim)) none++
      printf "%.0f %s/%d %d/%d %d %.1f %.1f %d", peak / 1024, spacing, none, finals, onsets, evicted,
             last / 1000, worst / 1000, status
    }' "$ev"
}

for config in "${configs[@]}"; do
  name=${config%%:*}
  IFS=, read -r -a thread_list <<<"${config#*:}"
  case "$name" in
    real-*) model=$(real_model "${name#real-}") ;;
    *) model=$root/$("$root/rev-adadazu/bench/layout_models.sh" "$name") ;;
  esac
  case "$name" in medium*|large*) runs=${REV_SIZES_RUNS:-1} ;; *) runs=${REV_SIZES_RUNS:-3} ;; esac

  # The WAV run, once per model.
  /usr/bin/time -f "%e %M" -o "$dir/$name.wavtime" "$bin" --wav "$wav" --model "$model" --vad "$vad" \
    >"$dir/$name.wavout" 2>"$dir/$name.wavlog" || true
  read -r wall kib <"$dir/$name.wavtime"
  echo "$name $wall $kib" >>"$wavtable"
  echo "$name: WAV run ${wall}s, peak $((kib / 1024)) MiB" >&2

  for threads in "${thread_list[@]}"; do
    tag=$name-t$threads
    if [[ $name == real-* ]]; then
      en=$("$decode" "$model" "$threads" "$runs" accurate en "${speech_en[@]}" 2>"$dir/$tag.en.err") || en="failed"
      ko=$("$decode" "$model" "$threads" "$runs" accurate ko "${speech_ko[@]}" 2>"$dir/$tag.ko.err") || ko="failed"
      echo "$tag: en $en; ko $ko" >&2
    else
      line=$("$decode" "$model" "$threads" "$runs" 2>"$dir/$tag.decode.err") || line="failed"
      echo "$tag: $line" >&2
    fi
    live=$(replay "$model" "$threads" "$tag")
    echo "$tag: live $live" >&2
    if [[ $name == real-* ]]; then
      echo "$name $threads $runs $en | $ko | $live" >>"$realtable"
    else
      echo "$name $threads $runs $line | $live" >>"$table"
    fi
  done
done

load_after=$(cut -d' ' -f1-3 /proc/loadavg)
echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //'), load average $load_before before, $load_after after; $(( (SECONDS - started) / 60 )) min" >"$dir/machine.txt"
fi

# The live final decodes: the median of the sidecar's "early final Nms" and
# (not served by an early decode) "Final Nms" lines.
live_final() {
  awk '/ early final [0-9]+ms/ { for (i = 1; i <= NF; i++) if ($(i - 1) == "final" && $i ~ /^[0-9]+ms,?$/) { v[++n] = $i + 0 } }
       / Final [0-9]+ms voiced/ { for (i = 1; i <= NF; i++) if ($(i - 1) == "Final" && $i ~ /^[0-9]+ms$/ && $i + 0 > 0) { v[++n] = $i + 0 } }
       END { if (n == 0) { print "-"; exit }
             for (i = 2; i <= n; i++) { g = v[i]; for (j = i - 1; j >= 1 && v[j] > g; j--) v[j + 1] = v[j]; v[j + 1] = g }
             printf "%.2f s\n", (n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2) / 1000 }' "$1"
}
echo
cat "$dir/machine.txt" 2>/dev/null || true
if [ -s "$realtable" ]; then
  echo
  echo "Real models (decodes on English / Korean speech; words: of the final 10 s):"
  echo
  echo "| model | threads | load | warm-up | interim 3 s | final 3 s | interim 10 s | final 10 s | words | live peak | interim spacing / none | live final | finals | evicted | last final behind | worst | status |"
  echo "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|"
  while read -r name threads _; do
    live_final "$dir/$name-t$threads.log"
  done <"$realtable" | paste -d'|' "$realtable" - | awk '
  function secs(v) { return v == "" ? "-" : sprintf("%.2f", v / 1000) }
  {
    n = split($0, cols, "|"); live_final = cols[n]; sub(/\|[^|]*$/, "")
    split($0, parts, " \\| ")
    n = split(parts[1], a, " ")
    for (i = 4; i <= n; i++) { split(a[i], kv, "="); e[kv[1]] = kv[2] }
    n = split(parts[2], b, " ")
    for (i = 1; i <= n; i++) { split(b[i], kv, "="); k[kv[1]] = kv[2] }
    split(parts[3], l, " ")
    printf "| %s | %s | %s / %s s | %s / %s s |", a[1], a[2], secs(e["load_ms"]), secs(k["load_ms"]),
      secs(e["warmup_ms"]), secs(k["warmup_ms"])
    split("interim3_ms final3_ms interim10_ms final10_ms", keys, " ")
    for (i = 1; i <= 4; i++) printf " %s / %s s |", secs(e[keys[i]]), secs(k[keys[i]])
    printf " %s / %s | %s MiB | %s | %s | %s | %s | %s s | %s s | %s |\n", e["words10"], k["words10"],
      l[1], l[2], live_final, l[3], l[4], l[5], l[6], l[7]
    delete e; delete k
  }'
fi
[ -s "$table" ] || exit 0
echo
echo "| model | threads | warm-up | interim 3 s | final 3 s | interim 10 s | final 10 s | live peak | interim spacing / none | live final | finals | evicted | last final behind | worst | status |"
echo "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|"
while read -r name threads _; do
  live_final "$dir/$name-t$threads.log"
done <"$table" | paste -d'|' "$table" - | awk '{
  n = split($0, cols, "|"); live_final = cols[n]; sub(/\|[^|]*$/, "")
  split($0, halves, " \\| ")
  n = split(halves[1], a, " ")
  for (i = 4; i <= n; i++) { split(a[i], kv, "="); f[kv[1]] = kv[2] }
  split(halves[2], l, " ")
  printf "| %s | %s | %.2f s | %.2f s | %.2f s | %.2f s | %.2f s | %s MiB | %s | %s | %s | %s | %s s | %s s | %s |\n",
    a[1], a[2], f["warmup_ms"] / 1000, f["interim3_ms"] / 1000, f["final3_ms"] / 1000,
    f["interim10_ms"] / 1000, f["final10_ms"] / 1000, l[1], l[2], live_final, l[3], l[4], l[5], l[6], l[7]
  delete f
}'

echo
echo "| model | WAV run of 8 s (program's threads) | peak |"
echo "|---|---|---|"
awk '{ printf "| %s | %.1f s | %.0f MiB |\n", $1, $2, $3 / 1024 }' "$wavtable"
