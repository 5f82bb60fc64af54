/*
 * Splits off blanks and one sign by hand, then insists on digits, so the conversion that follows
 * can fail only because the number is too large.
 */
#include "muro/pkg/utils/page_num.h"

#include <charconv>
#include <limits>

#include "common/strings/strings.h"

namespace muro::utils {

common::Result<int32_t> ParsePageNumber(std::string_view text, Blanks blanks) {
  std::string_view s = blanks == Blanks::kAllow ? common::strings::Trim(text) : text;
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty() || s.find_first_not_of("0123456789") != std::string_view::npos) {
    return common::Errf("invalid input syntax for type integer: \"{}\"", text);
  }
  // Digits only: from_chars fails only on overflow of the wider type.
  const uint64_t limit = negative ? uint64_t{1} << 31 : std::numeric_limits<int32_t>::max();
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || value > limit) {
    return common::Errf("value \"{}\" is out of range for type integer", text);
  }
  // The magnitude may be 2147483648, which int32_t cannot hold, so the sign is applied in 64 bits:
  // "-2147483648" is negated first and only then narrowed.
  const auto magnitude = static_cast<int64_t>(value);
  return static_cast<int32_t>(negative ? -magnitude : magnitude);
}

}  // namespace muro::utils
