// HTTP header fields: an ordered list of name/value pairs whose names are
// compared without regard to letter case. Names keep the spelling they were
// added with; repeated fields stay in arrival order.
//
// Thread-safety: none of its own; a Headers value is read or written by one
// thread at a time (const reads from several threads are fine).
//
//   Headers h;
//   h.Add("X-Real-IP", "10.0.0.1");
//   h.Get("x-real-ip");   // "10.0.0.1"
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace common::http {

// True when a and b are equal ignoring ASCII letter case.
bool EqualFold(std::string_view a, std::string_view b);

class Headers {
 public:
  using Field = std::pair<std::string, std::string>;
  using const_iterator = std::vector<Field>::const_iterator;

  // The first value of the field, or empty text when it is absent.
  std::string Get(std::string_view name) const;
  // Every value of the field in arrival order.
  std::vector<std::string> Values(std::string_view name) const;
  bool Has(std::string_view name) const;

  // Appends one field.
  void Add(std::string name, std::string value);
  // Replaces every field of that name by one field.
  void Set(std::string name, std::string value);
  // Removes every field of that name.
  void Del(std::string_view name);

  const_iterator begin() const { return fields_.begin(); }
  const_iterator end() const { return fields_.end(); }
  std::size_t size() const { return fields_.size(); }
  bool empty() const { return fields_.empty(); }

 private:
  std::vector<Field> fields_;
};

}  // namespace common::http
