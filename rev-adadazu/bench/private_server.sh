# Picks the private sound server of a benchmark, sourced by it:
#   server_use pulse|pipewire
#                 sources private_pulse.sh or private_pipewire.sh and sets
#                 server_title (PulseAudio, PipeWire); fails, saying why,
#                 when the name is unknown or this machine cannot run it
# The server's functions are then "${server}_start" and so on.
server_title=""

server_use() {
  local bench
  bench=$(dirname "${BASH_SOURCE[0]}")
  case "$1" in
    pulse) server_title=PulseAudio; source "$bench/private_pulse.sh" ;;
    pipewire)
      server_title=PipeWire; source "$bench/private_pipewire.sh"
      local missing
      missing=$(pipewire_missing)
      [ -z "$missing" ] || { echo "$missing" >&2; return 1; } ;;
    *) echo "unknown sound server $1 (pulse or pipewire)" >&2; return 2 ;;
  esac
}
