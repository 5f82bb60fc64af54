// Renumbering the positional placeholders of a PostgreSQL text, so that the
// text can be embedded in a larger statement whose own placeholders come
// first. Stateless; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace muro::query {

// `text` with every placeholder replaced by "$" and its ordinal: the
// distinct placeholders, in order of first appearance, get start + 1,
// start + 2, ...; a repeated one gets its number again. Quoted texts,
// comments and dollar-quoted bodies are copied unchanged. The output uses
// the PostgreSQL form whatever the dialect; the system passes "postgresql".
// Nothing fails.
//
// The caller supplies the bind values in the new order: the value of the
// first distinct placeholder in text order goes to start + 1, and so on.
//
//   RewriteQuery("select 1 where a = $2 and b = $1 or c = $2", 3, "postgresql")
//   // "select 1 where a = $4 and b = $5 or c = $4"
std::string RewriteQuery(std::string_view text, int start, std::string_view dialect);

}  // namespace muro::query
