// Paging that keeps the order of a statement's ORDER BY in both dialects.
//
// The wrapper's own Oracle paging numbers the rows with
// row_number() over(ORDER BY NULL) around the ordered statement, and Oracle
// does not promise that such numbers follow the inner order: pages may
// overlap or skip rows. PageInOrder numbers the rows with ROWNUM as they
// come out of the ordered statement instead, which Oracle does keep in that
// order. The result has the same shape as the wrapper's own paging: the
// statement's columns and then the number `dorv$rownum`, which readers
// ignore.
//
// Thread-safety: as the wrapper; belongs to the request thread.
//
//   Wrapper w = Wrapper::NewWithDialect("oracle", "select * from emp", "src");
//   w.Select({"src.ename"}).Sort("src.ename");
//   Wrapper paged = PageInOrder(std::move(w), 11, 20);
//   // select * from (
//   // select a.*,rownum dorv$rownum from (
//   // select src.ename from (
//   // select * from emp
//   // ) src ORDER BY src.ename
//   // ) a
//   // ) p WHERE dorv$rownum between 21 and 31
#pragma once

#include <cstdint>

#include "muro/pkg/sql/query/wrapper.h"

namespace muro::query {

// Skips `offset` rows and keeps at most `limit` (0 or less: no bound of that
// kind). For an Oracle wrapper with a bound, the wrapper to build is a new
// one around `w` sharing its bind list; otherwise it is `w` with its own
// LIMIT and OFFSET set.
Wrapper PageInOrder(Wrapper w, int64_t limit, int64_t offset);

}  // namespace muro::query
