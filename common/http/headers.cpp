/*
 * Keeps header fields in one vector and finds them by a linear search that ignores letter case, so
 * a lookup's cost grows with the number of fields and arrival order is kept.
 */
#include "common/http/headers.h"

#include <algorithm>

#include "common/strings/strings.h"

namespace common::http {

bool EqualFold(std::string_view a, std::string_view b) { return strings::EqualsIgnoreCase(a, b); }

std::string Headers::Get(std::string_view name) const {
  for (const auto& [n, v] : fields_) {
    if (EqualFold(n, name)) return v;
  }
  return {};
}

std::vector<std::string> Headers::Values(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [n, v] : fields_) {
    if (EqualFold(n, name)) out.push_back(v);
  }
  return out;
}

bool Headers::Has(std::string_view name) const {
  return std::any_of(fields_.begin(), fields_.end(),
                     [&](const Field& f) { return EqualFold(f.first, name); });
}

void Headers::Add(std::string name, std::string value) {
  fields_.emplace_back(std::move(name), std::move(value));
}

void Headers::Set(std::string name, std::string value) {
  // Del must run before `name` is moved from. The new field goes to the end, not to the place of
  // the one it replaces.
  Del(name);
  Add(std::move(name), std::move(value));
}

void Headers::Del(std::string_view name) {
  std::erase_if(fields_, [&](const Field& f) { return EqualFold(f.first, name); });
}

}  // namespace common::http
