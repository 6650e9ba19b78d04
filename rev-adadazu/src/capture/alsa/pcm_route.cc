#include "capture/alsa/pcm_route.h"

#include <alsa/asoundlib.h>

#include <cstring>

namespace rev {

namespace {

constexpr int kMaxSlaveDepth = 8;

void follow_node(snd_config_t* top, snd_config_t* pcm, int depth, PcmRoute& route);

// The PCM definition named by `name` (with arguments, as "hw:0"), expanded.
void follow_name(snd_config_t* top, const char* name, int depth, PcmRoute& route) {
  snd_config_t* pcm = nullptr;
  if (snd_config_search_definition(top, "pcm", name, &pcm) < 0 || pcm == nullptr) return;
  follow_node(top, pcm, depth, route);
  snd_config_delete(pcm);
}

bool is(const char* type, const char* wanted) {
  return type != nullptr && std::strcmp(type, wanted) == 0;
}

// `pcm` is a PCM definition: a compound with a type, or a string naming one.
void follow_node(snd_config_t* top, snd_config_t* pcm, int depth, PcmRoute& route) {
  if (depth > kMaxSlaveDepth) return;
  if (snd_config_get_type(pcm) == SND_CONFIG_TYPE_STRING) {
    const char* name = nullptr;
    if (snd_config_get_string(pcm, &name) < 0 || name == nullptr) return;
    return follow_name(top, name, depth + 1, route);
  }
  if (snd_config_get_type(pcm) != SND_CONFIG_TYPE_COMPOUND) return;
  snd_config_t* node = nullptr;
  const char* type = nullptr;
  if (snd_config_search(pcm, "type", &node) < 0 || snd_config_get_string(node, &type) < 0) {
    type = nullptr;
  }
  if (is(type, "jack")) route.jack = true;
  if (is(type, "null")) route.null = true;
  snd_config_t* slave = nullptr;
  const char* slave_key = is(type, "asym") ? "capture.pcm" : "slave.pcm";
  if (snd_config_search(pcm, slave_key, &slave) < 0) return;
  PcmRoute below;
  follow_node(top, slave, depth + 1, below);
  route.jack = route.jack || below.jack;
  // A file PCM with an input file captures the file; its slave only keeps
  // the time.
  const bool reads_file = is(type, "file") && snd_config_search(pcm, "infile", &node) >= 0;
  route.null = below.null && !reads_file;
}

}  // namespace

PcmRoute pcm_route(const std::string& name) {
  PcmRoute route;
  snd_config_t* top = nullptr;
  if (snd_config_update_ref(&top) < 0 || top == nullptr) return route;
  follow_name(top, name.c_str(), 0, route);
  snd_config_unref(top);
  return route;
}

}  // namespace rev
