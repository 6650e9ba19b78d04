/*
 * Checks how the best-scoring id is picked from a list of candidate ids that index a table of
 * probabilities, with ties, ids outside the table, signed zeros and NaN among the inputs. Both the
 * id and the score returned with it are compared.
 */
#include "engine/language_argmax.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

namespace rev {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
// The sign of quiet_NaN is not something to rely on, so copysign sets it: a positive NaN ranks
// above every number, a negative one below -inf.
const float kPositiveNaN = std::copysign(std::numeric_limits<float>::quiet_NaN(), 1.0f);
const float kNegativeNaN = std::copysign(std::numeric_limits<float>::quiet_NaN(), -1.0f);

TEST(RestrictArgmax, PicksByTotalOrder) {
  struct Case {
    const char* name;
    std::vector<float> probabilities;
    std::vector<int32_t> ids;
    std::optional<int32_t> want;
  };
  std::vector<float> eight(8, 0.1f);
  eight[3] = 0.4f;
  eight[7] = 0.4f;
  // Ties go to the id later in the list, not to the larger one: {7, 3} gives 3. In the +0 case
  // that rule alone would pick id 1, so the answer 0 shows that the signs are ordered too.
  const Case cases[] = {
      {"equal goes to the later id", eight, {3, 7}, 7},
      {"and the other way round", eight, {7, 3}, 3},
      {"largest wins", {0.1f, 0.7f, 0.2f}, {0, 1, 2}, 1},
      {"id equal to the table length", std::vector<float>(99, 0.5f), {99}, std::nullopt},
      {"negative id skipped", {0.1f, 0.2f}, {-1, 0}, 0},
      {"only invalid ids", {0.1f}, {-5, 1, 2}, std::nullopt},
      {"no ids", {0.1f}, {}, std::nullopt},
      {"positive NaN wins", {0.0f, 0.9f, kPositiveNaN}, {1, 2}, 2},
      {"positive NaN wins first too", {0.0f, 0.9f, kPositiveNaN}, {2, 1}, 2},
      {"negative NaN loses to -inf", {kNegativeNaN, -kInf}, {1, 0}, 1},
      {"+0 beats -0", {0.0f, -0.0f}, {0, 1}, 0},
  };
  for (const Case& c : cases) {
    const auto pick = restrict_argmax(c.probabilities, c.ids);
    ASSERT_EQ(pick.has_value(), c.want.has_value()) << c.name;
    if (!pick) continue;
    EXPECT_EQ(pick->first, *c.want) << c.name;
    // Compared as bits, because NaN does not equal itself and +0 equals -0 under ==.
    EXPECT_EQ(std::bit_cast<uint32_t>(pick->second),
              std::bit_cast<uint32_t>(c.probabilities[static_cast<size_t>(*c.want)]))
        << c.name;
  }
}

}  // namespace
}  // namespace rev
