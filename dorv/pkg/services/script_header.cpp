/*
 * Finds a script's header with one regular expression and copies its parts into a SqlHeader, which
 * the second function reshapes into the repository's file data, passing on any error.
 */
#include "dorv/pkg/services/script_header.h"

#include <re2/re2.h>

namespace dorv::services {
namespace {

// The \s* between the parts also spans line breaks, while "." stops at one, which keeps the name
// on its own line.
constexpr const char* kHeaderExpression =
    R"(-- DORV_VERSION:\s*([0-9.]+)\s*-- NAME:\s*(.+)\s*-- ID:\s*([a-f0-9-]+)\s*-- TYPE:\s*([A-Z_]+)\s*(-- SUBTYPE:\s*([A-Z0-9_]+))?)";

}  // namespace

common::Result<SqlHeader> InitHeader(std::string_view script) {
  // Compiled once: matching is safe from several threads.
  static const RE2 re(kHeaderExpression);
  // Group 0 is the whole match and group 5 the whole optional SUBTYPE part, so the subtype's code
  // is group 6, empty when that part is absent.
  re2::StringPiece groups[7];
  if (!re.Match(re2::StringPiece(script.data(), script.size()), 0, script.size(), RE2::UNANCHORED, groups, 7)) {
    return common::Err("file has incorrect header format");
  }
  return SqlHeader{
      .dorv_version = std::string(groups[1]),
      .name = std::string(groups[2]),
      .id = std::string(groups[3]),
      .type = std::string(groups[4]),
      .subtype = std::string(groups[6]),
  };
}

common::Result<RepoFileData> GetRepoFileDataFromHeader(std::string_view script) {
  ASSIGN_OR_RETURN(SqlHeader h, InitHeader(script));
  // The names shift here: the header's type becomes the component, and its subtype becomes
  // data.type.
  return RepoFileData{
      .component = h.type,
      .data = ComponentData{.id = h.id, .name = h.name, .type = h.subtype, .editor = {}, .edit_time = {}}};
}

}  // namespace dorv::services
