// Type names by type id, shared by the connections of one pool (one
// database). Seeded with the built-in types whose ids are fixed; the others
// (extension types such as hstore, composite and array types of the
// database) are looked up in pg_type on first sight and remembered.
//
// Thread-safe; the built-in types are found without taking the lock.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "common/pg/result.h"

namespace common::pg::internal {

class TypeCache {
 public:
  TypeCache();
  std::optional<std::string> Find(Oid oid) const;
  void Put(Oid oid, std::string name);

 private:
  mutable std::mutex mu_;
  std::unordered_map<Oid, std::string> names_;
};

}  // namespace common::pg::internal
