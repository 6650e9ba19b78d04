/*
 * Follows a PCM definition through ALSA's configuration tree until it meets the type jack or a
 * dead end, which counts as no. The two helpers call each other: a name is expanded into a
 * definition, and a definition that is a string or has a slave leads further down.
 */
#include "capture/jack_route.h"

#include <alsa/asoundlib.h>

#include <cstring>

namespace rev {

namespace {

// Ends the walk when definitions refer to each other in a circle.
constexpr int kMaxSlaveDepth = 8;

bool node_routes_to_jack(snd_config_t* top, snd_config_t* pcm, int depth);

// The PCM definition named by `name` (with arguments, as "hw:0"), expanded.
bool name_routes_to_jack(snd_config_t* top, const char* name, int depth) {
  snd_config_t* pcm = nullptr;
  if (snd_config_search_definition(top, "pcm", name, &pcm) < 0 || pcm == nullptr) return false;
  const bool jack = node_routes_to_jack(top, pcm, depth);
  // The search returned an expanded copy that must be deleted here, and only after the walk, which
  // reads nodes inside it.
  snd_config_delete(pcm);
  return jack;
}

// `pcm` is a PCM definition: a compound with a type, or a string naming one.
bool node_routes_to_jack(snd_config_t* top, snd_config_t* pcm, int depth) {
  if (depth > kMaxSlaveDepth) return false;
  if (snd_config_get_type(pcm) == SND_CONFIG_TYPE_STRING) {
    const char* name = nullptr;
    if (snd_config_get_string(pcm, &name) < 0 || name == nullptr) return false;
    return name_routes_to_jack(top, name, depth + 1);
  }
  if (snd_config_get_type(pcm) != SND_CONFIG_TYPE_COMPOUND) return false;
  snd_config_t* node = nullptr;
  const char* type = nullptr;
  if (snd_config_search(pcm, "type", &node) >= 0 && snd_config_get_string(node, &type) >= 0 &&
      type != nullptr && std::strcmp(type, "jack") == 0) {
    return true;
  }
  snd_config_t* slave = nullptr;
  if (snd_config_search(pcm, "slave.pcm", &slave) < 0) return false;
  // A slave given by name uses two levels, one for this node and one for looking up its name.
  return node_routes_to_jack(top, slave, depth + 1);
}

}  // namespace

bool routes_to_jack(const std::string& name) {
  snd_config_t* top = nullptr;
  if (snd_config_update_ref(&top) < 0 || top == nullptr) return false;
  const bool jack = name_routes_to_jack(top, name.c_str(), 0);
  // Gives back the reference that kept the tree alive during the walk.
  snd_config_unref(top);
  return jack;
}

}  // namespace rev
