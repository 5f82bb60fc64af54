// Test support: the client side of a Kerberos sign-in, as a browser does it
// with the user's ticket cache (KRB5CCNAME, filled by kinit against the KDC
// of scripts/peers.sh). Header-only; the test links GSS-API (krb5-gssapi).
#pragma once

#include <gssapi/gssapi.h>
#include <gssapi/gssapi_krb5.h>

#include <string>

namespace common::krb::testing {

// The SPNEGO mechanism, 1.3.6.1.5.5.2.
inline gss_OID SpnegoMech() {
  static gss_OID_desc mech{6, const_cast<char*>("\x2b\x06\x01\x05\x05\x02")};
  return &mech;
}

// A fresh initial token of `mech` for HTTP@localhost from the ticket cache
// (`ccache`, such as "FILE:/tmp/x/other.ccache", or the default); empty on
// failure.
inline std::string InitialToken(gss_OID mech = SpnegoMech(), const char* ccache = nullptr) {
  OM_uint32 minor = 0;
  // Per thread; null is the default cache again.
  struct CacheName {
    explicit CacheName(const char* name) {
      OM_uint32 m = 0;
      gss_krb5_ccache_name(&m, name, nullptr);
    }
    ~CacheName() {
      OM_uint32 m = 0;
      gss_krb5_ccache_name(&m, nullptr, nullptr);
    }
  } cache_name(ccache);
  gss_buffer_desc name_buf{14, const_cast<char*>("HTTP@localhost")};
  gss_name_t name = GSS_C_NO_NAME;
  if (gss_import_name(&minor, &name_buf, GSS_C_NT_HOSTBASED_SERVICE, &name) != GSS_S_COMPLETE) return {};
  gss_ctx_id_t ctx = GSS_C_NO_CONTEXT;
  gss_buffer_desc out{0, nullptr};
  const OM_uint32 major = gss_init_sec_context(&minor, GSS_C_NO_CREDENTIAL, &ctx, name, mech, 0, 0,
                                               GSS_C_NO_CHANNEL_BINDINGS, GSS_C_NO_BUFFER, nullptr, &out, nullptr,
                                               nullptr);
  std::string token;
  if (!GSS_ERROR(major)) token.assign(static_cast<const char*>(out.value), out.length);
  gss_release_buffer(&minor, &out);
  gss_delete_sec_context(&minor, &ctx, GSS_C_NO_BUFFER);
  gss_release_name(&minor, &name);
  return token;
}

}  // namespace common::krb::testing
