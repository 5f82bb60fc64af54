/*
 * Turns connection text into settings in layers. ParseConnString splits the text into pairs in one
 * pass, and ParsePoolConfig walks those pairs, converts the pool's own through ParseCount and
 * ParseLimit (which rests on ParseDuration) and moves the others on untouched. QuoteConnValue is
 * the inverse of the splitter's quoted branch, so a change to the escaping on one side needs the
 * same change on the other. The functions share no state, and the first bad value ends the parse
 * with an error.
 */
#include "common/pg/conn_string.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>

#include "common/strings/strings.h"

namespace common::pg {
namespace {

Result<int> ParseCount(std::string_view keyword, std::string_view value) {
  int n = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
  // from_chars skips no blanks and takes no plus sign. It stops at the first character that is not
  // a digit, so "10x" fails the end check, while a number too large for int fails through ec.
  if (ec != std::errc() || end != value.data() + value.size() || value.empty()) {
    return Errf("cannot parse {}: invalid integer \"{}\"", keyword, value);
  }
  return n;
}

Result<std::chrono::nanoseconds> ParseLimit(std::string_view keyword, std::string_view value) {
  auto d = ParseDuration(value);
  if (!d) return Errf("cannot parse {}: {}", keyword, d.error().text());
  // Zero passes, since it stands for no limit.
  if (d->count() < 0) return Errf("cannot parse {}: negative duration \"{}\"", keyword, value);
  return *d;
}

}  // namespace

std::string QuoteConnValue(std::string_view value) {
  std::string out;
  out.reserve(value.size() + 2);
  out += '\'';
  for (char c : value) {
    if (c == '\\' || c == '\'') out += '\\';
    out += c;
  }
  out += '\'';
  return out;
}

Result<ConnParams> ParseConnString(std::string_view text) {
  ConnParams out;
  size_t i = 0;
  const size_t n = text.size();
  // Each pass reads one pair. For "host = db" it takes "host", skips to "=", skips again and reads
  // "db". A closing quote ends a pair even without a blank after it, so a='1'b=2 gives two pairs.
  while (true) {
    while (i < n && strings::IsWhitespace(text[i])) ++i;
    if (i == n) break;
    size_t start = i;
    while (i < n && text[i] != '=' && !strings::IsWhitespace(text[i])) ++i;
    std::string keyword(text.substr(start, i - start));
    while (i < n && strings::IsWhitespace(text[i])) ++i;
    if (i == n || text[i] != '=') {
      return Errf("missing \"=\" after \"{}\" in connection info string", keyword);
    }
    if (keyword.empty()) return Err("missing keyword before \"=\" in connection info string");
    ++i;
    while (i < n && strings::IsWhitespace(text[i])) ++i;
    std::string value;
    if (i < n && text[i] == '\'') {
      ++i;
      bool closed = false;
      while (i < n) {
        char c = text[i++];
        if (c == '\\' && i < n) {
          value += text[i++];
        } else if (c == '\'') {
          closed = true;
          break;
        } else {
          value += c;
        }
      }
      if (!closed) return Err("unterminated quoted string in connection info string");
    } else {
      // Blanks after "=" are already skipped, so an unquoted value is empty only at the end of the
      // text: "password= user=u" gives password the value "user=u". Elsewhere an empty value has
      // to be written as ''.
      while (i < n && !strings::IsWhitespace(text[i])) {
        char c = text[i++];
        if (c == '\\' && i < n) c = text[i++];
        value += c;
      }
    }
    out.emplace_back(std::move(keyword), std::move(value));
  }
  return out;
}

Result<std::chrono::nanoseconds> ParseDuration(std::string_view text) {
  auto invalid = [&] { return Errf("invalid duration \"{}\"", text); };
  std::string_view s = text;
  bool negative = false;
  // The sign is read once and covers the whole sum: "-1h30m" is minus 90 minutes.
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // Only a bare zero may go without a unit.
  if (s == "0") return std::chrono::nanoseconds(0);
  if (s.empty()) return invalid();

  struct Unit {
    std::string_view name;
    double nanos;
  };
  // Longer names first so that "ms" is not read as "m".
  static constexpr Unit kUnits[] = {
      {"ns", 1},       {"us", 1e3},          {"\xC2\xB5s", 1e3},   {"\xCE\xBCs", 1e3},
      {"ms", 1e6},     {"s", 1e9},           {"m", 60e9},          {"h", 3600e9},
  };
  // "1h30m" adds 3600e9 and 30 * 60e9 to 5400e9 nanoseconds. Units may come in any order and may
  // repeat. A double is exact for whole nanoseconds up to 2^53, about 104 days; beyond that the
  // sum may be rounded.
  double total = 0;
  while (!s.empty()) {
    size_t digits = 0;
    bool seen_digit = false, seen_dot = false;
    // A second dot ends the number, so "1.5.5h" leaves ".5h", which starts with no unit and is
    // refused below. An exponent fails in the same way.
    while (digits < s.size() &&
           (std::isdigit(static_cast<unsigned char>(s[digits])) || (s[digits] == '.' && !seen_dot))) {
      if (s[digits] == '.') {
        seen_dot = true;
      } else {
        seen_digit = true;
      }
      ++digits;
    }
    if (!seen_digit) return invalid();
    double number = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + digits, number);
    if (ec != std::errc() || end != s.data() + digits) return invalid();
    s.remove_prefix(digits);
    const Unit* unit = nullptr;
    for (const Unit& u : kUnits) {
      if (s.starts_with(u.name)) {
        unit = &u;
        break;
      }
    }
    if (unit == nullptr) return invalid();
    s.remove_prefix(unit->name.size());
    total += number * unit->nanos;
  }
  if (total > static_cast<double>(std::numeric_limits<int64_t>::max())) return invalid();
  auto nanos = static_cast<int64_t>(std::llround(total));
  return std::chrono::nanoseconds(negative ? -nanos : nanos);
}

Result<PoolConfig> ParsePoolConfig(std::string_view text) {
  ASSIGN_OR_RETURN(ConnParams params, ParseConnString(text));
  PoolConfig cfg;
  PoolOptions& o = cfg.options;
  for (auto& [keyword, value] : params) {
    if (keyword == "pool_min_conns") {
      ASSIGN_OR_RETURN(o.min_conns, ParseCount(keyword, value));
    } else if (keyword == "pool_max_conns") {
      ASSIGN_OR_RETURN(o.max_conns, ParseCount(keyword, value));
      // Checked at each occurrence, so a zero is refused even when a later pair would replace it.
      if (o.max_conns < 1) return Errf("pool_max_conns too small: {}", o.max_conns);
    } else if (keyword == "pool_max_conn_lifetime") {
      ASSIGN_OR_RETURN(o.max_conn_lifetime, ParseLimit(keyword, value));
    } else if (keyword == "pool_max_conn_idle_time") {
      ASSIGN_OR_RETURN(o.max_conn_idle_time, ParseLimit(keyword, value));
    } else {
      // A misspelled pool keyword lands here too and is left for libpq to refuse.
      cfg.conn_params.emplace_back(std::move(keyword), std::move(value));
    }
  }
  // The two limits are compared after the loop because their keywords may come in either order, or
  // one may be absent: "pool_min_conns=5" alone fails against the default maximum of 4.
  if (o.min_conns < 0) return Errf("pool_min_conns too small: {}", o.min_conns);
  if (o.min_conns > o.max_conns) {
    return Errf("pool_min_conns ({}) greater than pool_max_conns ({})", o.min_conns, o.max_conns);
  }
  return cfg;
}

}  // namespace common::pg
