# A private PipeWire server for the benchmarks, sourced by them, as a
# PipeWire desktop runs it: its own session bus, pipewire and WirePlumber,
# in runtime, configuration and state folders under a work folder (no
# system bus), with a loopback whose sink "revsink" is played into and whose
# source is the default one. ALSA's default device reaches it through
# pipewire-alsa's plugin, unpacked by scripts/setup into third_party/, in a
# private ALSA configuration (the tests' own: tests/support/pipewire/).
#   pipewire_missing      prints why this machine cannot run one, if so
#   pipewire_start DIR    starts the server in DIR (emptied first) and waits
#                         until WirePlumber has chosen the default source;
#                         fails when it does not
#   pipewire_run CMD ARGS runs CMD with the environment that reaches only it
#   pipewire_kill SIGNAL  ends pipewire with SIGNAL and waits until it and
#                         WirePlumber have gone (the bus stays)
#   pipewire_daemons      starts pipewire and WirePlumber again after
#                         pipewire_kill, and waits as pipewire_start does
#   pipewire_stop         ends the server, its bus and what pipewire_loop
#                         started
#   pipewire_play FILE    plays FILE into the sink once
#   pipewire_loop FILE [PAUSE]
#                         plays FILE into the sink over and over (PAUSE
#                         seconds between, default 0) until pipewire_stop
pipewire_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
pipewire_plugins=$pipewire_root/third_party/pipewire-alsa
pipewire_env=()
pipewire_dir=""
pipewire_pids=()      # pipewire, wireplumber
pipewire_bus=""
pipewire_players=()

pipewire_missing() {
  local p
  for p in dbus-daemon pipewire wireplumber pw-cli pw-play wpctl; do
    command -v "$p" >/dev/null || { echo "$p is not installed (scripts/setup installs it)"; return 0; }
  done
  [ -f "$pipewire_plugins/usr/lib/x86_64-linux-gnu/alsa-lib/libasound_module_pcm_pipewire.so" ] ||
    echo "pipewire-alsa is not unpacked in third_party/ (scripts/setup does it)"
}

pipewire_run() { env -i "${pipewire_env[@]}" "$@"; }

pipewire_start() {
  local dir=$1 support=$pipewire_root/rev-adadazu/tests/support/pipewire
  rm -rf "$dir" && mkdir -p "$dir"/{home,run,config/pipewire/pipewire.conf.d,state} && chmod 700 "$dir/run"
  dir=$(cd "$dir" && pwd)
  cp "$support/rev-loopback.conf" "$dir/config/pipewire/pipewire.conf.d/"
  sed "s|@PLUGIN_DIR@|$pipewire_plugins|g" "$support/asound.conf.in" >"$dir/asound.conf"
  echo "autospawn = no" >"$dir/client.conf"
  pipewire_env=(PATH=/usr/bin:/bin HOME="$dir/home" XDG_RUNTIME_DIR="$dir/run"
    XDG_CONFIG_HOME="$dir/config" XDG_STATE_HOME="$dir/state" PULSE_CLIENTCONFIG="$dir/client.conf"
    ALSA_CONFIG_PATH="$dir/asound.conf" DBUS_SESSION_BUS_ADDRESS="unix:path=$dir/run/bus"
    DBUS_SYSTEM_BUS_ADDRESS="unix:path=$dir/run/no-system-bus")
  pipewire_bus=$(pipewire_run dbus-daemon --session --fork --print-pid --address="unix:path=$dir/run/bus") ||
    { echo "dbus-daemon did not start" >&2; return 1; }
  pipewire_dir=$dir
  pipewire_daemons
}

pipewire_daemons() {
  local dir=$pipewire_dir _
  # Not through pipewire_run: $! is then the daemon's own pid.
  env -i "${pipewire_env[@]}" pipewire >>"$dir/pipewire.log" 2>&1 &
  pipewire_pids+=($!)
  for _ in $(seq 200); do pipewire_run pw-cli info 0 >/dev/null 2>&1 && break; sleep 0.05; done
  env -i "${pipewire_env[@]}" wireplumber >>"$dir/pipewire.log" 2>&1 &
  pipewire_pids+=($!)
  for _ in $(seq 200); do
    pipewire_run wpctl inspect @DEFAULT_AUDIO_SOURCE@ >/dev/null 2>&1 && return 0
    sleep 0.05
  done
  echo "the PipeWire server did not come up (see $dir/pipewire.log)" >&2
  return 1
}

pipewire_kill() {
  local daemon=${pipewire_pids[0]:-} plumber=${pipewire_pids[1]:-} _
  [ -n "$daemon" ] || return 0
  kill -s "$1" "$daemon" 2>/dev/null || true
  wait "$daemon" 2>/dev/null || true
  # WirePlumber ends by itself once it has lost the server (a zombie then).
  for _ in $(seq 50); do
    [ -n "$plumber" ] && [ -r "/proc/$plumber/stat" ] && [ "$(cut -d' ' -f3 "/proc/$plumber/stat")" != Z ] || break
    sleep 0.1
  done
  [ -z "$plumber" ] || { kill "$plumber" 2>/dev/null || true; wait "$plumber" 2>/dev/null || true; }
  pipewire_pids=()
}

pipewire_play() { pipewire_run pw-play --target revsink "$1"; }

pipewire_loop() {
  local file=$1 pause=${2:-0}
  ( while :; do pipewire_play "$file"; sleep "$pause"; done ) >/dev/null 2>&1 &
  pipewire_players+=($!)
}

pipewire_stop() {
  local p kids
  for p in "${pipewire_players[@]}"; do
    kids=$(pgrep -P "$p" || true)   # the pw-play the loop is waiting for
    kill "$p" 2>/dev/null || true
    [ -z "$kids" ] || kill $kids 2>/dev/null || true
  done
  pipewire_players=()
  for p in "${pipewire_pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pipewire_pids[@]}"; do wait "$p" 2>/dev/null || true; done
  pipewire_pids=()
  [ -n "$pipewire_bus" ] && kill "$pipewire_bus" 2>/dev/null || true
  pipewire_bus=""
}
