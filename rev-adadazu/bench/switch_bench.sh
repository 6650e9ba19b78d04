#!/usr/bin/env bash
# Device switches in mid-sentence, as a host makes them: a live session
# hears six sentences (runtime_bench --write-switch-input) and gets an
# "update" naming the other device in the middle of each. Two cases:
#   virtual  two virtual microphones, "mic A" and "mic B", that play the
#            same recording in step (48 kHz stereo)
#   pulse    a private PulseAudio server (private_pulse.sh) hearing the
#            recording on its null sink, switched between ALSA's "default"
#            and "pulse", which both reach it
# For every switch it prints the time from writing the update to reading
# the listening state with the new device's name, how many such states
# came, and the largest gap between level events from 0.5 s before the
# update to 2.5 s after it; then the largest gap of the whole session, and
# the finals against the recording's sentences. Goals: no gap over 300 ms,
# one listening state per switch within 1 s (0.3 s), every final right.
# REV_BENCH_PROGRAM=PATH runs another build of the program (a before and
# after). Lines read go to events.txt and session.err in
# $REV_BENCH_DIR/switch/CASE (default build-sessionbench/switch/CASE).
#   rev-adadazu/bench/switch_bench.sh [virtual|pulse|both]    (after scripts/build release)
set -euo pipefail
cd "$(dirname "$0")/../.."
which=${1:-both}
case "$which" in virtual|pulse|both) ;; *) echo "usage: switch_bench.sh [virtual|pulse|both]" >&2; exit 2 ;; esac
root=$(pwd)
bin=${REV_BENCH_PROGRAM:-$root/build/rev-adadazu/rev-adadazu}
plugin=$root/build/rev-adadazu/librev_virtual_mic.so
runtime_bench=$root/build/rev-adadazu/runtime_bench
model=$root/rev-adadazu/tests/data/micro-whisper.bin
vad=$root/rev-adadazu/tests/data/silero-vad-v6.2.0.ggml.bin
fixtures=$root/rev-adadazu/tests/data/fixtures.json
base=$root/${REV_BENCH_DIR:-build-sessionbench}/switch
for f in "$bin" "$plugin" "$runtime_bench"; do
  [ -x "$f" ] || { echo "build the release tree first (scripts/build release): $f" >&2; exit 2; }
done
mkdir -p "$base"
mapfile -t layout < <("$runtime_bench" --write-switch-input "$base")
source "$root/rev-adadazu/bench/private_pulse.sh"
trap pulse_stop EXIT

# The expected final of a single-utterance fixture.
expected() {
  awk -v f="$1" '$0 ~ "\"file\": \"" f "\"" { hit = 1 } hit && /"expected_segments"/ { getline;
    sub(/^ *"/, ""); sub(/",? *$/, ""); print; exit }' "$fixtures"
}

# run_case NAME DEVICE_A DEVICE_B RUNNER...: the session on DEVICE_A, an
# update to the other device in the middle of every sentence.
run_case() {
  local name=$1 dev_a=$2 dev_b=$3
  shift 3
  local work=$base/$name
  mkdir -p "$work"
  echo
  echo "== $name: switching between \"$dev_a\" and \"$dev_b\" ($(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg))"
  coproc SESSION { "$@" "$bin" 2>"$work/session.err"; }
  local to=${SESSION[1]} from=${SESSION[0]} pid=$SESSION_PID
  printf '{"cmd":"start","mode":"fast","languages":["ko","en"],"prompt":"","modelPath":"%s","vadModelPath":"%s","threads":0,"useGpu":false,"device":"%s"}\n' \
    "$model" "$vad" "$dev_a" >&"$to"
  : >"$work/events.txt"
  local line t0="" partial=""
  while read -r -t 60 line <&"$from"; do
    echo "$EPOCHREALTIME $line" >>"$work/events.txt"
    case "$line" in
      *'"calibrating microphone"'*) t0=$EPOCHREALTIME ;;
      *'"state":"listening"'*) break ;;
      *'"state":"error"'*) echo "start failed: $line" >&2; return 1 ;;
    esac
  done
  [ -n "$t0" ] || { echo "no start (see $work/session.err)" >&2; return 1; }
  if [ "$name" = pulse ]; then
    # The server's recording starts now; the room is measured meanwhile.
    pulse_run paplay --device=revnull "$base/switch.wav" >/dev/null 2>&1 &
    t0=$EPOCHREALTIME
  fi
  # Switch times: the middle of every sentence; the end: 3 s after the last.
  local -a at=()
  local u s e f end=0
  for u in "${layout[@]}"; do
    read -r _ s e f <<<"$u"
    at+=("$(awk -v t="$t0" -v s="$s" -v e="$e" 'BEGIN { printf "%.6f", t + (s + e) / 2 }')")
    end=$(awk -v t="$t0" -v e="$e" 'BEGIN { printf "%.6f", t + e + 3 }')
  done
  local next=0 device=$dev_a now
  while :; do
    # A read that times out keeps what it got of the line so far.
    if read -r -t 0.01 line <&"$from"; then
      echo "$EPOCHREALTIME $partial$line" >>"$work/events.txt"
      partial=""
    elif (($? > 128)); then
      partial+=$line
    else
      echo "the session ended early (see $work/session.err)" >&2; return 1
    fi
    now=$EPOCHREALTIME
    if ((next < ${#at[@]})) && awk -v n="$now" -v a="${at[next]}" 'BEGIN { exit !(n >= a) }'; then
      [ "$device" = "$dev_a" ] && device=$dev_b || device=$dev_a
      printf '{"cmd":"update","mode":"fast","languages":["ko","en"],"prompt":"","device":"%s"}\n' "$device" >&"$to"
      echo "$EPOCHREALTIME # update $device" >>"$work/events.txt"
      next=$((next + 1))
    fi
    awk -v n="$now" -v e="$end" 'BEGIN { exit !(n >= e) }' && break
  done
  echo '{"cmd":"stop"}' >&"$to"
  while read -r -t 60 line <&"$from"; do
    echo "$EPOCHREALTIME $partial$line" >>"$work/events.txt"
    partial=""
    case "$line" in *'"state":"idle"'*) break ;; esac
  done
  exec {to}>&-
  wait "$pid" || true

  awk '
    / # update / { n++; dev[n] = $4; for (i = 5; i <= NF; i++) dev[n] = dev[n] " " $i
                   upd[n] = $1 + 0; next }
    /"state":"listening"/ && /"code":null/ {
      if (n > 0 && index($0, "\"deviceName\":\"" dev[n] "\"") > 0) {
        seen[n]++; if (seen[n] == 1) took[n] = $1 - upd[n]
      }
    }
    /"event":"level"/ { lv[++m] = $1 + 0 }
    END {
      for (k = 1; k <= n; k++) {
        gap = 0
        for (j = 2; j <= m; j++) {
          if (lv[j] < upd[k] - 0.5 || lv[j - 1] > upd[k] + 2.5) continue
          if (lv[j] - lv[j - 1] > gap) gap = lv[j] - lv[j - 1]
        }
        if (seen[k] > 0) {
          printf "  switch %d to %-8s listening after %4.0f ms (%d listening states), largest level gap %4.0f ms\n",
                 k, "\"" dev[k] "\"", 1000 * took[k], seen[k], 1000 * gap
          sum += took[k]; if (took[k] > worst) worst = took[k]
        } else {
          printf "  switch %d to %-8s no listening state, largest level gap %4.0f ms\n", k, "\"" dev[k] "\"", 1000 * gap
          missing++
        }
        if (gap > worst_gap) worst_gap = gap
      }
      whole = 0
      for (j = 2; j <= m; j++) if (lv[j] - lv[j - 1] > whole) whole = lv[j] - lv[j - 1]
      printf "  update to listening: mean %.0f ms, largest %.0f ms%s; largest level gap at a switch %.0f ms, in the whole session %.0f ms\n",
             (n - missing > 0 ? 1000 * sum / (n - missing) : 0), 1000 * worst,
             (missing ? ", " missing " switches without one" : ""), 1000 * worst_gap, 1000 * whole
    }' "$work/events.txt"

  local -a finals=()
  mapfile -t finals < <(grep '"isFinal":true' "$work/events.txt" | sed 's/.*"text":"\([^"]*\)".*/\1/')
  local right=0 k=0 want
  for u in "${layout[@]}"; do
    read -r _ s e f <<<"$u"
    want=$(expected "$f")
    if [ "${finals[k]:-}" = "$want" ]; then right=$((right + 1)); else
      echo "  sentence $((k + 1)): \"${finals[k]:-}\" for \"$want\""; fi
    k=$((k + 1))
  done
  echo "  finals: ${#finals[@]}, right $right of ${#layout[@]} sentences"
}

if [ "$which" != pulse ]; then
  cat >"$base/asound.conf" <<EOF
pcm_type.revtest { lib "$plugin" }
pcm."mic A" { type revtest format "S16_LE" rate 48000 channels 2 source "$base/switch.raw" at_end "silence" epoch_file "$base/epoch" hint.show on }
pcm."mic B" { type revtest format "S16_LE" rate 48000 channels 2 source "$base/switch.raw" at_end "silence" epoch_file "$base/epoch" hint.show on }
EOF
  rm -f "$base/epoch"
  run_case virtual "mic A" "mic B" env ALSA_CONFIG_PATH="$base/asound.conf"
fi
if [ "$which" != virtual ]; then
  pulse_start "$base/server"
  run_case pulse default pulse pulse_run
fi
