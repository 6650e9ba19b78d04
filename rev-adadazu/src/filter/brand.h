// The product's name, put in its canonical spelling wherever a text misspells it.
#ifndef REV_FILTER_BRAND_H_
#define REV_FILTER_BRAND_H_

#include <span>
#include <string>
#include <string_view>

namespace rev {

// The canonical spelling of the product's name.
inline constexpr std::string_view kBrandName = "TOVI";

// The known misspellings of the product's name, in the order they are
// rewritten, the lower-case name itself last.
std::span<const std::string_view> brand_spellings();

// Rewrites every known spelling of the product's name to "TOVI", row by row
// over the previous row's result, anywhere in the text (not only at word
// boundaries). Latin letters match in any case; everything else exactly.
std::string normalize_brand(std::string_view text);

}  // namespace rev

#endif  // REV_FILTER_BRAND_H_
