// Test support: every component table's rows as one text, a digest per
// table, to compare a repository with itself after a script or with
// another. The metadata version moves with every statement that writes
// them, and the users, their sessions and page locks are no component's,
// so they are left out.
//
//   EXPECT_EQ(Query(dorv::testing::kComponentRows).value(0, 0), before);
#pragma once

namespace dorv::testing {

inline constexpr const char* kComponentRows = R"sql(
select string_agg(t || ':' || h, E'\n' order by t) from (
  select c.oid::regclass::text t,
         (xpath('/row/h/text()', query_to_xml(format(
            'select md5(coalesce(string_agg(x::text, ''|'' order by x::text), '''')) h from %s x',
            c.oid::regclass), false, true, '')))[1]::text h
    from pg_class c join pg_namespace n on n.oid = c.relnamespace
   where c.relkind = 'r' and n.nspname in ('page', 'region', 'item', 'button', 'list', 'da', 'cmp', 'dg', 'app')
     and c.relname not in ('t_sessions', 't_session_values', 't_session_authz', 't_oidc_sessions', 't_app_users',
                           't_meta_version', 't_page_locks')
) s
)sql";

}  // namespace dorv::testing
