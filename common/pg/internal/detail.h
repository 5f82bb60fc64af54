// Which part of a server error's DETAIL an error keeps. Errors travel into
// answers and log lines, and some details quote the values of a row: a
// check or not-null violation quotes the whole failing row ("Failing row
// contains (...)"), a key violation the key's values ("Key (...)=(...)
// already exists"). The first is left out on every table, the second on the
// repository's tables that hold secrets (password hashes, cookie digests,
// session keys, tokens). A deadlock's detail names the server's processes
// and transactions ("Process N waits for ShareLock on transaction M"),
// which are no client's business: it is left out too. The message, which
// names the constraint, and the SQLSTATE stay.
//
// Thread-safety: plain functions.
#pragma once

#include <string>
#include <string_view>

namespace common::pg::internal {

// The fields of a server error that KeptDetail reads.
struct ErrorFields {
  std::string_view sqlstate;
  std::string_view schema;  // PG_DIAG_SCHEMA_NAME, empty when not given
  std::string_view table;   // PG_DIAG_TABLE_NAME, empty when not given
};

// `detail`, or the empty text when it quotes a row's values or names the
// server's processes as above.
std::string KeptDetail(const ErrorFields& fields, std::string detail);

}  // namespace common::pg::internal
