/*
 * Copies a config.json entry into connection settings and joins such settings into a libpq string
 * of keyword='value' pairs. Both public builders use one function and differ only in the pool
 * keywords. Order matters, as the last pair for a keyword wins.
 */
#include "common/config/config.h"

#include "common/pg/conn_string.h"

namespace common::config {
namespace {

// Quotes the value but writes the key as it is, so a run_time key must be a plain keyword.
void Add(std::string& out, std::string_view key, std::string_view value) {
  if (!out.empty()) out += ' ';
  out.append(key);
  out += '=';
  out += pg::QuoteConnValue(value);
}

// The fixed keywords in their order, the pool's own (for the repository)
// after host and user, then the runtime options.
std::string ConStr(const Config& c, bool with_pool) {
  std::string out;
  Add(out, "host", c.host);
  Add(out, "user", c.login);
  if (with_pool) {
    Add(out, "pool_min_conns", std::to_string(c.min_cons));
    Add(out, "pool_max_conns", std::to_string(c.max_cons));
    Add(out, "pool_max_conn_lifetime", "10m");
    Add(out, "pool_max_conn_idle_time", "15m");
  }
  Add(out, "application_name", "muro");
  Add(out, "port", std::to_string(c.port));
  Add(out, "dbname", c.db_name);
  Add(out, "password", c.password);
  // The map yields its keys in sorted order, so equal settings give equal strings.
  for (const auto& [k, v] : c.run_time) Add(out, k, v);
  return out;
}

}  // namespace

Config Config::FromSettings(const DBSettings& s, bool repository) {
  Config c;
  // `s.name` is not carried over.
  if (!repository) c.db_type = s.db_type;
  c.host = s.host;
  c.port = s.port;
  c.db_name = s.db_name;
  c.login = s.login;
  c.password = s.password;
  c.min_cons = s.min_cons;
  c.max_cons = s.max_cons;
  c.run_time = s.run_time;
  if (!repository) c.conn_opt = s.conn_opt;
  return c;
}

std::string PgConStr(const Config& c) { return ConStr(c, /*with_pool=*/true); }

std::string PgConStrDS(const Config& c) { return ConStr(c, /*with_pool=*/false); }

}  // namespace common::config
