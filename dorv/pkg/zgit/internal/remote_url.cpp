#include "dorv/pkg/zgit/internal/remote_url.h"

namespace dorv::zgit::internal {

bool IsAllowedRemoteUrl(std::string_view url) {
  for (char c : url) {
    const auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b == 0x7f || c == '\\') return false;
  }
  bool ssh;
  std::string_view rest;
  if (url.starts_with("https://")) {
    ssh = false;
    rest = url.substr(8);
  } else if (url.starts_with("ssh://")) {
    ssh = true;
    rest = url.substr(6);
  } else {
    return false;
  }
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (size_t at = authority.find('@'); at != std::string_view::npos) {
    if (!ssh || authority.substr(0, at) != "git") return false;
    authority.remove_prefix(at + 1);
    if (authority.find('@') != std::string_view::npos) return false;
  }
  return !authority.empty();
}

}  // namespace dorv::zgit::internal
