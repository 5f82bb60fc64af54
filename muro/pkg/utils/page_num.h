// Page numbers as requests carry them: the text of a 32-bit integer, read as
// the database server reads an integer parameter, so that a page number that
// passes here cannot fail the server's comparison with page.t_pages.page_num.
//
// Thread-safe: no state.
//
//   ParsePageNumber(" 12 ", Blanks::kAllow);   // 12
//   ParsePageNumber(" 12 ", Blanks::kRefuse);  // error
#pragma once

#include <cstdint>
#include <string_view>

#include "common/base/error.h"

namespace muro::utils {

// Whether blanks (those of isspace) may surround the number.
enum class Blanks { kRefuse, kAllow };

// The number that `text` spells: an optional "+" or "-" and decimal digits,
// within 32 bits. Fails with the server's wording, quoting `text` as given:
//   invalid input syntax for type integer: "<text>"
//   value "<text>" is out of range for type integer
common::Result<int32_t> ParsePageNumber(std::string_view text, Blanks blanks);

}  // namespace muro::utils
