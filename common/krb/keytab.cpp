/*
 * Turns the bytes of a keytab file into KeytabEntry values and back. ParseKeytab walks the records
 * by their 32-bit sizes and hands one record at a time to ReadEntry, which reads its fields in
 * file order through a Cursor; the first fault ends the whole parse, so no partial Keytab is
 * returned. MarshalKeytab writes the fields in the same order through PutU and PutCounted. Keytab
 * wipes its key bytes before it lets go of its entries.
 */
#include "common/krb/keytab.h"

#include <bit>
#include <utility>

#include <openssl/crypto.h>

namespace common::krb {
namespace {

// Reads fixed-size integers from one record, in the file's byte order.
class Cursor {
 public:
  Cursor(std::string_view bytes, bool big_endian) : bytes_(bytes), big_(big_endian) {}

  size_t left() const { return bytes_.size(); }

  Result<uint32_t> U(size_t n) {
    if (bytes_.size() < n) return Err("keytab record truncated");
    uint32_t v = 0;
    for (size_t i = 0; i < n; ++i) {
      // The most significant byte is taken first in both orders: bytes 01 02 give 258 when
      // big-endian and 513 when little-endian.
      const uint32_t b = static_cast<uint8_t>(bytes_[big_ ? i : n - 1 - i]);
      v = v << 8 | b;
    }
    bytes_.remove_prefix(n);
    return v;
  }
  Result<std::string> Counted() {
    ASSIGN_OR_RETURN(uint32_t n, U(2));
    if (bytes_.size() < n) return Err("keytab record truncated");
    std::string out(bytes_.substr(0, n));
    bytes_.remove_prefix(n);
    return out;
  }

 private:
  std::string_view bytes_;
  bool big_;
};

Result<KeytabEntry> ReadEntry(std::string_view record, bool big_endian, bool v1) {
  Cursor c(record, big_endian);
  KeytabEntry e;
  ASSIGN_OR_RETURN(uint32_t count, c.U(2));
  // Version 1 counts the realm among the components.
  if (v1) {
    if (count == 0) return Err("keytab record without a realm");
    --count;
  }
  ASSIGN_OR_RETURN(e.realm, c.Counted());
  // The count is not used to reserve memory: a false one fails at the first component the record
  // has no bytes for.
  for (uint32_t i = 0; i < count; ++i) {
    ASSIGN_OR_RETURN(std::string part, c.Counted());
    e.components.push_back(std::move(part));
  }
  if (!v1) {
    ASSIGN_OR_RETURN(uint32_t type, c.U(4));
    e.name_type = static_cast<int32_t>(type);
  }
  ASSIGN_OR_RETURN(e.timestamp, c.U(4));
  ASSIGN_OR_RETURN(e.kvno, c.U(1));
  ASSIGN_OR_RETURN(uint32_t enctype, c.U(2));
  // Goes through int16_t to keep the sign: 0xffff becomes -1, not 65535.
  e.enctype = static_cast<int16_t>(enctype);
  ASSIGN_OR_RETURN(e.key, c.Counted());
  // A 32-bit key version, when present and not zero, replaces the 8-bit one.
  if (c.left() >= 4) {
    ASSIGN_OR_RETURN(uint32_t kvno, c.U(4));
    if (kvno != 0) e.kvno = kvno;
  }
  return e;
}

void PutU(std::string& out, uint32_t v, size_t n) {
  for (size_t i = 0; i < n; ++i) out += static_cast<char>(v >> (8 * (n - 1 - i)) & 0xff);
}
void PutCounted(std::string& out, std::string_view s) {
  PutU(out, static_cast<uint32_t>(s.size()), 2);
  out += s;
}

}  // namespace

Keytab::~Keytab() { Wipe(); }

Keytab& Keytab::operator=(Keytab&& other) noexcept {
  if (this != &other) {
    // The old keys are wiped first, as the vector's move would free their memory without clearing
    // it.
    Wipe();
    entries_ = std::move(other.entries_);
  }
  return *this;
}

void Keytab::Wipe() {
  for (KeytabEntry& e : entries_) {
    if (!e.key.empty()) OPENSSL_cleanse(e.key.data(), e.key.size());
  }
  entries_.clear();
}

Result<Keytab> ParseKeytab(std::string_view bytes) {
  if (bytes.size() < 2 || bytes[0] != 0x05 || (bytes[1] != 0x01 && bytes[1] != 0x02)) {
    return Err("not a keytab: unknown file format version");
  }
  const bool v1 = bytes[1] == 0x01;
  const bool big_endian = !v1 || std::endian::native == std::endian::big;
  Keytab kt;
  std::string_view rest = bytes.substr(2);
  while (!rest.empty()) {
    Cursor c(rest, big_endian);
    ASSIGN_OR_RETURN(uint32_t raw, c.U(4));
    rest.remove_prefix(4);
    // Holes are told by the sign: 0xfffffffd is -3, so three bytes are skipped. The negation below
    // is done in 64 bits because -2^31 has no positive int32_t.
    const int32_t size = static_cast<int32_t>(raw);
    if (size == 0) break;
    // A negative size is a hole left by a deleted entry.
    const uint64_t n = size < 0 ? static_cast<uint64_t>(-static_cast<int64_t>(size)) : static_cast<uint64_t>(size);
    if (n > rest.size()) return Err("keytab record truncated");
    if (size > 0) {
      ASSIGN_OR_RETURN(KeytabEntry e, ReadEntry(rest.substr(0, n), big_endian, v1));
      kt.Add(std::move(e));
    }
    rest.remove_prefix(n);
  }
  return kt;
}

std::string MarshalKeytab(const Keytab& kt) {
  std::string out("\x05\x02", 2);
  for (const KeytabEntry& e : kt.entries()) {
    std::string r;
    PutU(r, static_cast<uint32_t>(e.components.size()), 2);
    PutCounted(r, e.realm);
    for (const std::string& part : e.components) PutCounted(r, part);
    PutU(r, static_cast<uint32_t>(e.name_type), 4);
    PutU(r, e.timestamp, 4);
    // Version 258 goes out as 2 here and in full in the 32-bit field at the end, which ReadEntry
    // prefers.
    PutU(r, e.kvno & 0xff, 1);
    PutU(r, static_cast<uint32_t>(e.enctype), 2);
    PutCounted(r, e.key);
    PutU(r, e.kvno, 4);
    PutU(out, static_cast<uint32_t>(r.size()), 4);
    out += r;
    OPENSSL_cleanse(r.data(), r.size());
  }
  return out;
}

}  // namespace common::krb
