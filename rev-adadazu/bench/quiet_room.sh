#!/usr/bin/env bash
# A quiet room on the sound stacks desktops run: a private PulseAudio
# server (private_pulse.sh) whose null-sink monitor is the default source,
# then a private PipeWire server (private_pipewire.sh) whose loopback source
# is, each with a -60 dBFS white-noise bed playing into it
# (REV_QUIET_SERVERS="pulse pipewire" by default; a server this machine
# cannot run is left out with a line saying why). The program listens on
# the default device; once it has calibrated, its CPU time is taken over
# SECONDS of the noise alone, then over SECONDS with a fixture playing over
# the noise now and then (speech, decodes). Printed as shares of one core,
# the whole process and each of its threads (from /proc/PID/task; threads
# of one name summed; threads that ended meanwhile show only in the
# process figure), against FLOOR, the VAD model alone on 16384 samples ten
# times a second (runtime_bench --vad-paced). Goal while quiet: at most
# 0.5 x the floor. With a second program, the same cases run on it in turn
# for comparison.
#   rev-adadazu/bench/quiet_room.sh WORK RUNTIME_BENCH FLOOR PROGRAM [OTHER_PROGRAM]
# session_bench.sh runs it with its own tree; WORK is a folder it may empty.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$1 runtime_bench=$2 floor=$3
shift 3
seconds=${REV_QUIET_SECONDS:-30}
model=$root/rev-adadazu/tests/data/micro-whisper.bin
vad=$root/rev-adadazu/tests/data/silero-vad-v6.2.0.ggml.bin
servers=${REV_QUIET_SERVERS:-pulse pipewire}
source "$root/rev-adadazu/bench/private_server.sh"
mkdir -p "$work"
work=$(cd "$work" && pwd)
"$runtime_bench" --write-noise "$work/noise.wav" 60 -60

# "tid name cpu_ns switches" for every thread of the process (switches:
# voluntary context switches, about one per wake-up).
threads_of() {
  local t name ns switches
  for t in /proc/"$1"/task/*; do
    name=$(cat "$t/comm" 2>/dev/null) || continue
    read -r ns _ <"$t/schedstat" 2>/dev/null || continue
    switches=$(awk '/^voluntary_ctxt_switches/ { print $2 }' "$t/status" 2>/dev/null) || continue
    echo "${t##*/} ${name// /_} $ns $switches"
  done
}
cpu_ticks() { local f; read -r -a f <"/proc/$1/stat"; echo $((f[13] + f[14])); }
us() { local t=${1/./}; echo $((10#$t)); }
hz=$(getconf CLK_TCK)

# Marks the start of a measured stretch: $1 the pid, $2 a file prefix.
mark() { threads_of "$1" >"$2.threads"; cpu_ticks "$1" >"$2.ticks"; us "$EPOCHREALTIME" >"$2.at"; }

# Prints the stretch between two marks: label, pid, first prefix, second.
report() {
  local label=$1 a=$3 b=$4
  awk -v label="$label" -v hz="$hz" -v floor="$floor" \
      -v t0="$(cat "$a.ticks")" -v t1="$(cat "$b.ticks")" \
      -v w0="$(cat "$a.at")" -v w1="$(cat "$b.at")" '
    FNR == 1 { file++ }
    file == 1 { before[$1] = $3; woken[$1] = $4; next }
    {
      if ($1 in before) { used[$2] += $3 - before[$1]; wakes[$2] += $4 - woken[$1] }
      else { used[$2 " (new)"] += $3; wakes[$2 " (new)"] += $4 }
    }
    END {
      wall = (w1 - w0) / 1e6
      whole = (t1 - t0) / hz / wall
      printf "  %-34s %6.2f %% = %.2f x floor (%.1f s)\n", label, 100 * whole, whole / floor, wall
      n = 0
      for (name in used) names[++n] = name
      # Largest first.
      for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++)
        if (used[names[j]] > used[names[i]]) { t = names[i]; names[i] = names[j]; names[j] = t }
      listening = 0
      for (i = 1; i <= n; i++) {
        share = used[names[i]] / 1e9 / wall
        if (names[i] !~ /^stt-decode/) listening += share
        if (share >= 0.0005)
          printf "      %-30s %6.2f %%  %5.0f wake-ups/s\n", names[i], 100 * share, wakes[names[i]] / wall
      }
      # Decoding follows the load of the machine; the rest is the listening path.
      printf "      %-30s %6.2f %%\n", "all but the decoder threads", 100 * listening
    }' "$a.threads" "$b.threads"
}

# One program through both cases on one server (pulse or pipewire).
room() {
  local bin=$1 tag=$2 server=$3 w=$work/$2-$3
  local -n server_env=${server}_env
  rm -rf "$w" && mkdir -p "$w"
  "${server}_start" "$w/$server"
  "${server}_loop" "$work/noise.wav"
  local to pid started=""
  # env execs the program, so the coprocess's pid is the program's; its
  # stdin is closed in later subshells (the players), so closing it here
  # ends the program.
  coproc SESSION { exec env -i "${server_env[@]}" "$bin" >"$w/events.txt" 2>"$w/session.err"; }
  pid=$SESSION_PID to=${SESSION[1]}
  printf '{"cmd":"start","mode":"fast","languages":["ko","en"],"prompt":"","modelPath":"%s","vadModelPath":"%s","threads":0,"useGpu":false}\n' \
    "$model" "$vad" >&"$to"
  for _ in $(seq 600); do
    grep -q 'noise floor' "$w/session.err" 2>/dev/null && { started=1; break; }
    grep -q '"state":"error"' "$w/events.txt" 2>/dev/null && break
    sleep 0.1
  done
  [ -n "$started" ] || { echo "$tag: no calibration (see $w/session.err)" >&2; exit 1; }
  sleep 2
  mark "$pid" "$w/q0"; sleep "$seconds"; mark "$pid" "$w/q1"
  "${server}_loop" "$root/rev-adadazu/tests/data/ko_meeting.wav" 2
  sleep 2
  mark "$pid" "$w/s0"; sleep "$seconds"; mark "$pid" "$w/s1"
  echo '{"cmd":"stop"}' >&"$to"
  exec {to}>&-
  wait "$pid" || true
  "${server}_stop"
  echo "$tag ($bin):"
  report "quiet room, noise bed alone" "$pid" "$w/q0" "$w/q1"
  report "speech over the noise bed" "$pid" "$w/s0" "$w/s1"
  echo "  finals while speech played: $(grep -c '"isFinal":true' "$w/events.txt" || true)"
}

for server in $servers; do
  server_use "$server" 2>"$work/left-out" || {
    echo "quiet room on $server: left out, $(cat "$work/left-out")"; continue; }
  trap '"${server}_stop"' EXIT
  echo "quiet room on $server_title (-60 dBFS noise bed, ${seconds} s per case), floor $(awk -v f="$floor" 'BEGIN { printf "%.2f", 100 * f }') %;" \
    "$(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
  room "$1" program "$server"
  if [ $# -ge 2 ]; then room "$2" other "$server"; fi
done
