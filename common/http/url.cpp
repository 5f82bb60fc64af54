/*
 * Escapes and unescapes URL text, parses and encodes query strings, and normalises paths. The
 * public escape and unescape functions are thin wrappers that choose a mode or flag for one shared
 * encoder and one shared decoder. Both query parsers run the same loop and differ only in whether
 * a bad escape is reported. Values keeps its pairs in a flat list in insertion order, so a key may
 * repeat and lookups scan linearly.
 */
#include "common/http/url.h"

#include <algorithm>
#include <optional>

#include "common/strings/strings.h"

namespace common::http {

namespace {

enum class Mode { kQuery, kPathSegment, kPath };

bool IsUnreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '~';
}

// Decides per byte, without looking at context. A '%' counts as data and is escaped, so escaping
// "%2F" again gives "%252F"; pass in unescaped text.
bool ShouldEscape(unsigned char c, Mode mode) {
  if (IsUnreserved(c)) return false;
  switch (c) {
    case '$': case '&': case '+': case ',': case '/': case ':': case ';': case '=': case '?': case '@':
      switch (mode) {
        // A whole path keeps its '/' separators, but a raw '?' would start the query. A single
        // segment must also escape '/', or it would split in two.
        case Mode::kPath: return c == '?';
        case Mode::kPathSegment: return c == '/' || c == ';' || c == ',' || c == '?';
        case Mode::kQuery: return true;
      }
  }
  return true;
}

std::string Escape(std::string_view text, Mode mode) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    // Plain char may be signed, so bytes from 0x80 up could turn negative. Each byte of a
    // multibyte character is escaped separately.
    auto c = static_cast<unsigned char>(ch);
    // Only queries write a space as '+'; path modes give "%20". A literal '+' in a query becomes
    // "%2B", so decoding can tell them apart.
    if (c == ' ' && mode == Mode::kQuery) {
      out.push_back('+');
    } else if (ShouldEscape(c, mode)) {
      out.push_back('%');
      strings::AppendHex(out, c, strings::HexCase::kUpper);
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

Result<std::string> Unescape(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      // A missing digit counts as -1, like a bad one, so a truncated "%4" at the end fails instead
      // of reading past the text.
      int hi = i + 1 < text.size() ? strings::HexValue(text[i + 1]) : -1;
      int lo = i + 2 < text.size() ? strings::HexValue(text[i + 2]) : -1;
      if (hi < 0 || lo < 0) {
        return Errf("invalid URL escape \"{}\"", text.substr(i, std::min<std::size_t>(3, text.size() - i)));
      }
      // For "%2F" this is 2 * 16 + 15 = 47, the byte for '/'.
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (c == '+' && plus_is_space) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Parses the pairs; the first bad escape is kept in *first_error.
Values Parse(std::string_view text, std::optional<Error>* first_error) {
  Values values;
  while (!text.empty()) {
    std::size_t amp = text.find('&');
    std::string_view pair = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    if (pair.empty()) continue;
    // Splits at the first '=', so "a=b=c" gives key "a" and value "b=c", while a bare "a" gets an
    // empty value. Splitting comes before unescaping so that an escaped '&' or '=' stays data.
    std::size_t eq = pair.find('=');
    std::string_view key = pair.substr(0, eq);
    std::string_view value = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    auto k = QueryUnescape(key);
    auto v = k ? QueryUnescape(value) : k;
    if (!k || !v) {
      if (first_error != nullptr && !first_error->has_value()) {
        *first_error = !k ? k.error() : v.error();
      }
      // Only the bad pair is dropped; later pairs are still parsed.
      continue;
    }
    values.Add(std::move(*k), std::move(*v));
  }
  return values;
}

}  // namespace

// Returns the first value added for the key. A missing key and an empty value look the same here;
// use Has to tell them apart.
std::string Values::Get(std::string_view key) const {
  for (const auto& [k, v] : pairs_) {
    if (k == key) return v;
  }
  return {};
}

std::vector<std::string> Values::GetAll(std::string_view key) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : pairs_) {
    if (k == key) out.push_back(v);
  }
  return out;
}

bool Values::Has(std::string_view key) const {
  return std::any_of(pairs_.begin(), pairs_.end(), [&](const Pair& p) { return p.first == key; });
}

std::vector<std::string> Values::Keys() const {
  std::vector<std::string> keys;
  for (const auto& [k, v] : pairs_) {
    if (std::find(keys.begin(), keys.end(), k) == keys.end()) keys.push_back(k);
  }
  return keys;
}

void Values::Add(std::string key, std::string value) { pairs_.emplace_back(std::move(key), std::move(value)); }

void Values::Set(std::string key, std::string value) {
  // Must run before key is moved from. Replacing a key also moves it to the end of the list.
  Del(key);
  Add(std::move(key), std::move(value));
}

void Values::Del(std::string_view key) {
  std::erase_if(pairs_, [&](const Pair& p) { return p.first == key; });
}

std::string Values::Encode() const {
  std::vector<Pair> sorted = pairs_;
  // Stability keeps repeated keys in insertion order: b=2, a=1, b=1 encodes as "a=1&b=2&b=1".
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const Pair& a, const Pair& b) { return a.first < b.first; });
  std::string out;
  for (const auto& [k, v] : sorted) {
    if (!out.empty()) out.push_back('&');
    out += QueryEscape(k);
    out.push_back('=');
    out += QueryEscape(v);
  }
  return out;
}

Values ParseQuery(std::string_view text) { return Parse(text, nullptr); }

Result<Values> ParseQueryStrict(std::string_view text) {
  std::optional<Error> error;
  Values values = Parse(text, &error);
  // One bad escape discards the whole result, including pairs that parsed.
  if (error) return Err(*error);
  return values;
}

std::string QueryEscape(std::string_view text) { return Escape(text, Mode::kQuery); }
Result<std::string> QueryUnescape(std::string_view text) { return Unescape(text, true); }
std::string PathSegmentEscape(std::string_view text) { return Escape(text, Mode::kPathSegment); }
std::string PathEscape(std::string_view path) { return Escape(path, Mode::kPath); }
Result<std::string> PathUnescape(std::string_view text) { return Unescape(text, false); }

// Resolves "." and ".." and drops empty segments, always returning a path with a leading '/':
// "a//b/../c/" becomes "/a/c/".
std::string CleanPath(std::string_view path) {
  if (path.empty()) return "/";
  std::vector<std::string_view> segments;
  std::string_view rest = path;
  while (!rest.empty()) {
    std::size_t slash = rest.find('/');
    std::string_view seg = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      // A ".." with nothing left to remove is ignored, so the result can't climb above the root.
      if (!segments.empty()) segments.pop_back();
      continue;
    }
    segments.push_back(seg);
  }
  std::string out;
  for (std::string_view seg : segments) {
    out.push_back('/');
    out.append(seg);
  }
  if (out.empty()) return "/";
  // A trailing slash stays: the router answers it with its own redirect.
  if (path.back() == '/') out.push_back('/');
  return out;
}

}  // namespace common::http
