#!/usr/bin/env bash
# Level events of a live session on the sound stacks desktops run: ALSA's
# default device routed to a PulseAudio server by Debian's ALSA plugins, or
# (SERVER pipewire) to a PipeWire server by pipewire-alsa's plugin. Starts a
# private server (private_pulse.sh, private_pipewire.sh: nothing of the
# system's or the user's; a sink whose sound is the default source, with a
# fixture playing into it now and then), runs the built
# program on the default device for SECONDS (default 60) and prints the
# rate of level events and the largest gap between two, counted from the
# first "listening" state. Goal: 9.5 to 10 a second, no gap over 150 ms.
# Lines read go to events.txt in $REV_BENCH_DIR/SERVER (default
# build-sessionbench/pulse).
#   rev-adadazu/bench/pulse_level_bench.sh [SECONDS] [pulse|pipewire]   (after scripts/build release)
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-60}
server=${2:-pulse}
root=$(pwd)
bin=$root/build/rev-adadazu/rev-adadazu
model=$root/rev-adadazu/tests/data/micro-whisper.bin
vad=$root/rev-adadazu/tests/data/silero-vad-v6.2.0.ggml.bin
work=$root/${REV_BENCH_DIR:-build-sessionbench}/$server
[ -x "$bin" ] || { echo "build the release tree first (scripts/build release)" >&2; exit 2; }
source "$root/rev-adadazu/bench/private_server.sh"
server_use "$server" || exit 2
trap '"${server}_stop"' EXIT
"${server}_start" "$work"
run() { "${server}_run" "$@"; }
"${server}_loop" "$root/rev-adadazu/tests/data/ko_meeting.wav" 3

echo "$(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg); ${seconds} s on the default device ($server_title)"
coproc SESSION { run "$bin" 2>"$work/session.err"; }
to=${SESSION[1]} from=${SESSION[0]}
printf '{"cmd":"start","mode":"fast","languages":["ko"],"prompt":"","modelPath":"%s","vadModelPath":"%s","threads":0,"useGpu":false}\n' \
  "$model" "$vad" >&"$to"
: >"$work/events.txt"
started=""
while read -r -t 60 line <&"$from"; do
  now=$EPOCHREALTIME
  echo "$now $line" >>"$work/events.txt"
  case "$line" in
    *'"state":"listening"'*) [ -n "$started" ] || started=$now ;;
    *'"state":"error"'*) echo "start failed: $line" >&2; exit 1 ;;
  esac
  if [ -n "$started" ] && awk -v a="$started" -v b="$now" -v s="$seconds" 'BEGIN { exit !(b - a >= s) }'; then
    break
  fi
done
[ -n "$started" ] || { echo "no listening state (see $work/session.err)" >&2; exit 1; }
echo '{"cmd":"stop"}' >&"$to"
exec {to}>&-
wait "$SESSION_PID" || true
echo "level events from the first listening state on:"
awk -f "$root/rev-adadazu/bench/level_gaps.awk" -v from="$started" "$work/events.txt"
