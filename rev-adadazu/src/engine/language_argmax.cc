#include "engine/language_argmax.h"

#include <bit>

namespace rev {

namespace {

// Maps a float's bits to an integer whose order is the IEEE 754 total order.
int32_t total_order_key(float v) {
  const auto bits = std::bit_cast<int32_t>(v);
  return bits < 0 ? bits ^ 0x7FFFFFFF : bits;
}

}  // namespace

std::optional<std::pair<int32_t, float>> restrict_argmax(std::span<const float> probabilities,
                                                         std::span<const int32_t> ids) {
  std::optional<std::pair<int32_t, float>> pick;
  for (int32_t id : ids) {
    if (id < 0 || static_cast<size_t>(id) >= probabilities.size()) continue;
    const float p = probabilities[static_cast<size_t>(id)];
    if (!pick || !(total_order_key(pick->second) > total_order_key(p))) pick.emplace(id, p);
  }
  return pick;
}

}  // namespace rev
