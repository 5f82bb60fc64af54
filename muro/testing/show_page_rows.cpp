/*
 * Reads a SQL fixture afresh on each call and fills in its data source id.
 */
#include "muro/testing/show_page_rows.h"

#include <fstream>
#include <sstream>

#include "common/strings/strings.h"

namespace muro::testing {

std::string ShowPageRows(std::string_view source_id) {
  std::ifstream in(MURO_TESTING_DIR "/testdata/show_page.sql");
  if (!in) return "";
  std::ostringstream text;
  // An empty file sets failbit on `text`, and the result is empty, just as for a missing file.
  text << in.rdbuf();
  std::string rows = text.str();
  common::strings::ReplaceAll(rows, "${SOURCE}", source_id);
  return rows;
}

}  // namespace muro::testing
