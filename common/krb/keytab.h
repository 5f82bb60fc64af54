// The MIT keytab file format, read by us: version 0x0502 (big-endian) or
// 0x0501 (native byte order), records with a 32-bit size where a negative
// size marks a hole, and the optional 32-bit key version at a record's end.
// Every length is checked against its record and the file.
//
// A Keytab owns secret keys: it is move-only and wipes them when destroyed.
// Nothing here logs or prints a key.
//
// Thread-safety: a parsed Keytab may be read from several threads.
//
//   ASSIGN_OR_RETURN(Keytab kt, ParseKeytab(bytes));
//   for (const KeytabEntry& e : kt.entries()) ...
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/error.h"

namespace common::krb {

struct KeytabEntry {
  std::vector<std::string> components;  // "HTTP", "localhost"
  std::string realm;
  int32_t name_type = 1;  // KRB5_NT_PRINCIPAL when the file has none (0x0501)
  uint32_t timestamp = 0;
  uint32_t kvno = 0;
  int32_t enctype = 0;
  std::string key;  // secret
};

class Keytab {
 public:
  Keytab() = default;
  ~Keytab();
  Keytab(Keytab&& other) noexcept = default;
  Keytab& operator=(Keytab&& other) noexcept;
  Keytab(const Keytab&) = delete;
  Keytab& operator=(const Keytab&) = delete;

  const std::vector<KeytabEntry>& entries() const { return entries_; }
  void Add(KeytabEntry e) { entries_.push_back(std::move(e)); }

 private:
  void Wipe();
  std::vector<KeytabEntry> entries_;
};

// Parses the bytes of a keytab file. Errors name the fault, never a key.
Result<Keytab> ParseKeytab(std::string_view bytes);

// The file bytes of `kt` in the 0x0502 format (for tests and tools).
std::string MarshalKeytab(const Keytab& kt);

}  // namespace common::krb
