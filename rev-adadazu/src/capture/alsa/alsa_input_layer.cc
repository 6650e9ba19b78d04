/*
 * Adapts the free functions that open, find and name ALSA inputs to the InputLayer interface,
 * keeping no state of its own.
 */
#include "capture/input_layer.h"

#include "capture/alsa/default_device.h"
#include "capture/alsa/device_lookup.h"
#include "capture/alsa/open_input.h"

namespace rev {

namespace {

class AlsaInputLayer final : public InputLayer {
 public:
  OpenResult open_input(const std::optional<std::string>& name,
                        const AudioSender& sender) override {
    return rev::open_input(name, sender);
  }
  bool has_input_device(const std::string& name) override {
    return find_input_device(name).name.has_value();
  }
  std::optional<std::string> default_input_name() override { return rev::default_input_name(); }
};

}  // namespace

InputLayer& alsa_input_layer() {
  // Built on the first call, safely even with several threads, and shared by later callers, who
  // must not delete it.
  static AlsaInputLayer layer;
  return layer;
}

}  // namespace rev
