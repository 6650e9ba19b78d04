# A private PulseAudio server for the benchmarks, sourced by them: its own
# socket, runtime and state folders under a work folder, nothing of the
# system's or the user's (no autospawn, no D-Bus), a null sink "revnull"
# whose monitor is the default source. The ALSA default device reaches it
# through Debian's ALSA plugins.
#   pulse_start DIR     starts the server in DIR (emptied first) and waits
#                       until it answers; fails when it does not
#   pulse_run CMD ARGS  runs CMD with the environment that reaches only it
#   pulse_kill SIGNAL   ends the server with SIGNAL and waits for it
#   pulse_daemons       starts it again after pulse_kill, as pulse_start
#   pulse_stop          ends the server and what pulse_loop started
#   pulse_play FILE     plays FILE into the null sink once
#   pulse_loop FILE [PAUSE]
#                       plays FILE into the null sink over and over (PAUSE
#                       seconds between, default 0) until pulse_stop; the
#                       player's pid is added to pulse_players
pulse_env=()
pulse_dir=""
pulse_server=""
pulse_players=()

pulse_run() { env -i "${pulse_env[@]}" "$@"; }

pulse_start() {
  local dir=$1
  rm -rf "$dir" && mkdir -p "$dir"/{home,run,config,state} && chmod 700 "$dir/run"
  dir=$(cd "$dir" && pwd)   # the server wants absolute paths
  echo "autospawn = no" >"$dir/client.conf"
  pulse_env=(PATH=/usr/bin:/bin HOME="$dir/home" XDG_RUNTIME_DIR="$dir/run"
    XDG_CONFIG_HOME="$dir/config" PULSE_RUNTIME_PATH="$dir/run" PULSE_STATE_PATH="$dir/state"
    PULSE_CLIENTCONFIG="$dir/client.conf" PULSE_SERVER="unix:$dir/native"
    DBUS_SESSION_BUS_ADDRESS=disabled:)
  pulse_dir=$dir
  pulse_daemons
}

pulse_daemons() {
  local dir=$pulse_dir _
  # Not through pulse_run: $! is then the server's own pid.
  env -i "${pulse_env[@]}" pulseaudio --daemonize=no --use-pid-file=no --system=no -n --exit-idle-time=30 \
    --realtime=no --high-priority=no --log-target=stderr --log-level=error \
    -L "module-native-protocol-unix auth-anonymous=1 socket=$dir/native" \
    -L "module-null-sink sink_name=revnull" 2>>"$dir/pulse.err" &
  pulse_server=$!
  for _ in $(seq 100); do pulse_run pactl info >/dev/null 2>&1 && break; sleep 0.1; done
  pulse_run pactl set-default-source revnull.monitor || {
    echo "the PulseAudio server did not come up (see $dir/pulse.err)" >&2; return 1; }
}

pulse_kill() {
  [ -n "$pulse_server" ] || return 0
  kill -s "$1" "$pulse_server" 2>/dev/null || true
  wait "$pulse_server" 2>/dev/null || true
  pulse_server=""
}

pulse_play() { pulse_run paplay --device=revnull "$1"; }

pulse_loop() {
  local file=$1 pause=${2:-0}
  ( while :; do pulse_play "$file"; sleep "$pause"; done ) >/dev/null 2>&1 &
  pulse_players+=($!)
}

pulse_stop() {
  local p kids
  for p in "${pulse_players[@]}"; do
    kids=$(pgrep -P "$p" || true)   # the paplay the loop is waiting for
    kill "$p" 2>/dev/null || true
    [ -z "$kids" ] || kill $kids 2>/dev/null || true
  done
  pulse_players=()
  [ -n "$pulse_server" ] && kill "$pulse_server" 2>/dev/null || true
  pulse_server=""
}
