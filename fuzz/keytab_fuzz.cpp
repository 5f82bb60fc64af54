// The keytab reader: the Kerberos schemes' keytabs come from the
// authentication configuration, in base64.
//
// Properties: a keytab read and written again reads as the same entries;
// the base64 form of the input reads back as the input.
#include <cstddef>
#include <string>
#include <string_view>

#include "common/krb/keytab.h"
#include "common/spnego/spnego.h"
#include "fuzz/check.h"

using namespace common;

namespace {

bool Same(const krb::KeytabEntry& a, const krb::KeytabEntry& b) {
  return a.components == b.components && a.realm == b.realm && a.name_type == b.name_type &&
         a.timestamp == b.timestamp && a.kvno == b.kvno && a.enctype == b.enctype && a.key == b.key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  std::string_view bytes = fuzz::Text(data, size);
  if (auto kt = krb::ParseKeytab(bytes)) {
    auto again = krb::ParseKeytab(krb::MarshalKeytab(*kt));
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(again->entries().size() == kt->entries().size());
    for (std::size_t i = 0; i < kt->entries().size(); ++i) FUZZ_CHECK(Same(again->entries()[i], kt->entries()[i]));
  }
  // The configuration's form: base64 of the file.
  auto decoded = spnego::Base64Decode(spnego::Base64Encode(bytes));
  FUZZ_CHECK(decoded && *decoded == bytes);
  if (auto kt = krb::ParseKeytab(spnego::Base64Decode(bytes).value_or(""))) (void)krb::MarshalKeytab(*kt);
  return 0;
}
