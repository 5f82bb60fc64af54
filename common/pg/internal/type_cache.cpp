/*
 * Turns a type id into its name in two steps: first a fixed table of built-in types, made on first
 * use and read without a lock, then a map of learned names behind a mutex. Find asks no server;
 * nullopt means the id is in neither, and a name given to Put answers later calls. The table wins,
 * so a name put for a built-in id is stored but never returned.
 */
#include "common/pg/internal/type_cache.h"

namespace common::pg::internal {

namespace {

// Ids of built-in types never change (pg_type.dat of the server); read
// without a lock, being fixed once made.
const std::unordered_map<Oid, std::string>& Builtins() {
  static constexpr std::pair<Oid, const char*> kBuiltins[] = {
      {16, "bool"},         {17, "bytea"},        {18, "char"},         {19, "name"},
      {20, "int8"},         {21, "int2"},         {23, "int4"},         {25, "text"},
      {26, "oid"},          {114, "json"},        {142, "xml"},         {700, "float4"},
      {701, "float8"},      {705, "unknown"},     {790, "money"},       {869, "inet"},
      {1000, "_bool"},      {1001, "_bytea"},     {1005, "_int2"},      {1007, "_int4"},
      {1009, "_text"},      {1014, "_bpchar"},    {1015, "_varchar"},   {1016, "_int8"},
      {1021, "_float4"},    {1022, "_float8"},    {1042, "bpchar"},     {1043, "varchar"},
      {1082, "date"},       {1083, "time"},       {1114, "timestamp"},  {1115, "_timestamp"},
      {1182, "_date"},      {1184, "timestamptz"}, {1185, "_timestamptz"}, {1186, "interval"},
      {1231, "_numeric"},   {1266, "timetz"},     {1700, "numeric"},    {2249, "record"},
      {2278, "void"},       {2950, "uuid"},       {2951, "_uuid"},      {3802, "jsonb"},
      {3807, "_jsonb"},     {199, "_json"},
  };
  // Made once, even when threads race here, and never deleted, so lookups during static
  // destruction still work.
  static const auto* names = [] {
    auto* m = new std::unordered_map<Oid, std::string>();
    for (const auto& [oid, name] : kBuiltins) m->emplace(oid, name);
    return m;
  }();
  return *names;
}

}  // namespace

TypeCache::TypeCache() = default;

std::optional<std::string> TypeCache::Find(Oid oid) const {
  if (auto it = Builtins().find(oid); it != Builtins().end()) return it->second;
  std::lock_guard lock(mu_);
  auto it = names_.find(oid);
  if (it == names_.end()) return std::nullopt;
  // Copied while the lock is held, since a Put may replace the stored string right after.
  return it->second;
}

void TypeCache::Put(Oid oid, std::string name) {
  std::lock_guard lock(mu_);
  names_.insert_or_assign(oid, std::move(name));
}

}  // namespace common::pg::internal
