#!/usr/bin/env bash
# A sound server that dies mid-session and comes back, as the host sees it:
# a private PipeWire (default) or PulseAudio server (private_pipewire.sh,
# private_pulse.sh), the built program listening on ALSA's default device.
# Once it has calibrated, the server's daemon is ended with SIGNAL (KILL by
# default, or TERM); AWAY seconds later (default 10) it is started again.
# Each run prints the time from the daemon's end to the "mic_unavailable"
# state, the program's CPU (share of one core) and resident memory over
# the time away, the time from the server serving again to the "listening"
# state without a code, and whether the next utterance (a fixture played
# into the server) came out right; then the medians. Goals: mic_unavailable
# within 10 s, listening within 12 s, CPU and memory flat while away.
# Lines read go to events.txt and session.err in
# $REV_BENCH_DIR/death/RUN (default build-sessionbench/death).
#   rev-adadazu/bench/server_death_bench.sh [RUNS] [pipewire|pulse] [KILL|TERM] [AWAY]
#                                                       (after scripts/build release)
set -euo pipefail
cd "$(dirname "$0")/../.."
runs=${1:-3} server=${2:-pipewire} signal=${3:-KILL} away=${4:-10}
root=$(pwd)
bin=$root/build/rev-adadazu/rev-adadazu
model=$root/rev-adadazu/tests/data/micro-whisper.bin
vad=$root/rev-adadazu/tests/data/silero-vad-v6.2.0.ggml.bin
fixture=$root/rev-adadazu/tests/data/ko_meeting.wav
expected="내일 아침 아홉 시에 팀 회의를 시작합니다."
work=$root/${REV_BENCH_DIR:-build-sessionbench}/death
[ -x "$bin" ] || { echo "build the release tree first (scripts/build release)" >&2; exit 2; }
source "$root/rev-adadazu/bench/private_server.sh"
server_use "$server" || exit 2
trap '"${server}_stop"' EXIT
declare -n server_env=${server}_env
hz=$(getconf CLK_TCK)

now() { echo "$EPOCHREALTIME"; }
ms_between() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.0f", (b - a) * 1000 }'; }
cpu_ticks() { local f; read -r -a f <"/proc/$1/stat"; echo $((f[13] + f[14])); }
rss_kib() { awk '/^VmRSS/ { print $2 }' "/proc/$1/status"; }
# Waits until the events file holds more than $2 lines matching $1 (up to
# $3 seconds); prints the time it saw them, or nothing.
wait_events() {
  local pattern=$1 count=$2 limit=$3 start
  start=$(now)
  while awk -v a="$start" -v b="$(now)" -v l="$limit" 'BEGIN { exit !(b - a < l) }'; do
    if [ "$(grep -c -- "$pattern" "$w/events.txt" || true)" -gt "$count" ]; then now; return 0; fi
    sleep 0.02
  done
}
listening='"state":"listening","deviceName":"default","message":null,"code":null'

echo "$server_title daemon ended with SIG$signal mid-session, back after ${away} s; $(nproc) cores," \
  "load average $(cut -d' ' -f1-3 /proc/loadavg)"
results=()
for run in $(seq "$runs"); do
  w=$work/$run
  mkdir -p "$work"
  "${server}_start" "$w/server"
  coproc SESSION { exec env -i "${server_env[@]}" "$bin" >"$w/events.txt" 2>"$w/session.err"; }
  pid=$SESSION_PID to=${SESSION[1]}
  printf '{"cmd":"start","mode":"fast","languages":["ko"],"prompt":"","modelPath":"%s","vadModelPath":"%s","threads":0,"useGpu":false}\n' \
    "$model" "$vad" >&"$to"
  for _ in $(seq 600); do grep -q 'noise floor' "$w/session.err" 2>/dev/null && break; sleep 0.1; done
  grep -q 'noise floor' "$w/session.err" || { echo "run $run: no calibration (see $w/session.err)" >&2; exit 1; }
  listened=$(grep -c -- "$listening" "$w/events.txt" || true)

  died=$(now)
  "${server}_kill" "$signal"
  unavailable=$(wait_events '"code":"mic_unavailable"' 0 30)
  [ -n "$unavailable" ] || { echo "run $run: no mic_unavailable within 30 s (see $w/session.err)" >&2; exit 1; }
  t0=$(cpu_ticks "$pid") r0=$(rss_kib "$pid") a0=$(now)
  sleep "$away"
  t1=$(cpu_ticks "$pid") r1=$(rss_kib "$pid") a1=$(now)
  "${server}_daemons"
  back=$(now)
  heard=$(wait_events "$listening" "$listened" 30)
  [ -n "$heard" ] || { echo "run $run: no listening state within 30 s of the return" >&2; exit 1; }
  finals=$(grep -c '"isFinal":true' "$w/events.txt" || true)
  for _ in $(seq 600); do
    [ "$(grep -c 'noise floor' "$w/session.err")" -ge 2 ] && break; sleep 0.1
  done
  "${server}_play" "$fixture"
  final_at=$(wait_events '"isFinal":true' "$finals" 30)
  text=$(grep '"isFinal":true' "$w/events.txt" | tail -1 | sed 's/.*"text":"\([^"]*\)".*/\1/')
  [ -n "$final_at" ] && [ "$text" = "$expected" ] && right=right || right="wrong (${text:-none})"
  echo '{"cmd":"stop"}' >&"$to"
  exec {to}>&-
  wait "$pid" || true
  "${server}_stop"
  line=$(awk -v d="$died" -v u="$unavailable" -v t0="$t0" -v t1="$t1" -v a0="$a0" -v a1="$a1" \
             -v r0="$r0" -v r1="$r1" -v b="$back" -v l="$heard" -v hz="$hz" 'BEGIN {
    printf "%.0f %.2f %.1f %.1f %.0f", (u - d) * 1000, 100 * (t1 - t0) / hz / (a1 - a0), r0 / 1024, r1 / 1024, (l - b) * 1000 }')
  read -r to_unavailable cpu rss_before rss_after to_listening <<<"$line"
  results+=("$line")
  echo "  run $run: death to mic_unavailable ${to_unavailable} ms; away $(ms_between "$a0" "$a1") ms:" \
    "CPU ${cpu} % of a core, resident ${rss_before} -> ${rss_after} MiB; return to listening" \
    "${to_listening} ms; next utterance $right"
done
printf '%s\n' "${results[@]}" | awk '
  { u[NR] = $1; c[NR] = $2; g[NR] = $4 - $3; l[NR] = $5 }
  function median(a, n,   i, j, t) {
    for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
    return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
  }
  END { printf "medians: death to mic_unavailable %.0f ms, CPU while away %.2f %% of a core, resident growth %+.1f MiB, return to listening %.0f ms\n",
               median(u, NR), median(c, NR), median(g, NR), median(l, NR) }'
