// The repository rows of the pages that the show-page tests serve
// (testdata/show_page.sql), shared by the in-process and the over-HTTP test.
//
// Thread-safe: reads a file.
//
//   Exec(muro::testing::ShowPageRows(source_id));
#pragma once

#include <string>
#include <string_view>

namespace muro::testing {

// The statements of testdata/show_page.sql with `source_id` (an
// app.t_data_sources id) for ${SOURCE}; read from the source tree, so that
// the tests of any top folder find it. Empty text when the file is missing.
std::string ShowPageRows(std::string_view source_id);

}  // namespace muro::testing
