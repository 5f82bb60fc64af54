// The repository statements of authorization schemes and the session's cached answers.
#pragma once

#include <string_view>

namespace muro::authriz {

// An authorization scheme by its id.
inline constexpr std::string_view kReadScheme =
    "select s.source, s.input, s.error_message, s.id_source, s.caching, s.schema_type "
    "from app.t_authorization_schemes s where s.id = $1";

// The session's cached answers by their key: scheme id, component kind and
// component id run together, as the cache in memory keys them.
inline constexpr std::string_view kLoadSessionAnswers =
    "select concat(a.id_authz, a.cmp_type, a.cmp_id) cache_key, a.result "
    "from app.t_session_authz a where a.id_session = $1";

// Stores an answer of the session (session id, scheme id, answer, component
// kind and id, NULL for none).
inline constexpr std::string_view kStoreAnswer =
    "call app.p_set_session_auth(p_id_session => $1, p_id_authz => $2, "
    "p_result => $3, p_cmp_type => $4, p_cmp_id => $5);";

}  // namespace muro::authriz
