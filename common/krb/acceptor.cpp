/*
 * Checks a Kerberos AP-REQ against a keytab and yields the client's name and realm. VerifyApReq
 * sets up a context, a memory keytab filled from the Keytab's entries and an auth context for the
 * one call, then lets krb5_rd_req decrypt and verify the request. A krb5 failure comes back as an
 * error, while a ticket without a client, or with one from another realm than the service, gives
 * an empty optional. ClientIp extracts an IP address from a host:port text, in the form the
 * acceptor's client_ip takes.
 */
#include "common/krb/acceptor.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <arpa/inet.h>
#include <fmt/format.h>
#include <krb5/krb5.h>
#include <unistd.h>

namespace common::krb {
namespace {

// Owns a krb5 context and turns its error codes into texts.
class Context {
 public:
  Context() = default;
  ~Context() {
    if (ctx_ != nullptr) krb5_free_context(ctx_);
  }
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  // Must succeed before get() or Message() is used. Its own failure is reported by number, because
  // there is no context to look up a text with.
  Status Init() {
    if (krb5_error_code rc = krb5_init_context(&ctx_); rc != 0) {
      // Leaves the destructor nothing to free.
      ctx_ = nullptr;
      return Errf("krb5: cannot make a context (code {})", rc);
    }
    return Ok();
  }
  krb5_context get() const { return ctx_; }
  std::string Message(krb5_error_code rc) const {
    const char* m = krb5_get_error_message(ctx_, rc);
    // Copied into a std::string first, since the library's text is released on the next line.
    std::string out = m != nullptr ? m : fmt::format("krb5 error {}", rc);
    krb5_free_error_message(ctx_, m);
    return out;
  }

 private:
  krb5_context ctx_ = nullptr;
};

// A principal of `e`'s name, allocated as krb5_free_principal frees it.
krb5_principal NewPrincipal(const KeytabEntry& e) {
  auto copy = [](std::string_view s, krb5_data& d) {
    d.magic = KV5M_DATA;
    d.length = static_cast<unsigned int>(s.size());
    // The extra byte holds a terminating NUL that length does not count. It also keeps the request
    // above zero for an empty string, so a null result means that memory ran out.
    d.data = static_cast<char*>(std::malloc(s.size() + 1));
    if (d.data == nullptr) return false;
    std::memcpy(d.data, s.data(), s.size());
    d.data[s.size()] = '\0';
    return true;
  };
  // Zero-filled, so the cleanup below can free members that were not reached: their pointers are
  // null and length is 0.
  auto* p = static_cast<krb5_principal_data*>(std::calloc(1, sizeof(krb5_principal_data)));
  if (p == nullptr) return nullptr;
  p->magic = KV5M_PRINCIPAL;
  p->type = e.name_type;
  bool ok = copy(e.realm, p->realm);
  if (!e.components.empty()) {
    p->data = static_cast<krb5_data*>(std::calloc(e.components.size(), sizeof(krb5_data)));
    ok = ok && p->data != nullptr;
    for (size_t i = 0; ok && i < e.components.size(); ++i) {
      ok = copy(e.components[i], p->data[i]);
      // Counts the component even when its copy failed; its data pointer is then null, which free
      // accepts.
      p->length = static_cast<krb5_int32>(i + 1);
    }
  }
  if (!ok) {
    for (krb5_int32 i = 0; i < p->length; ++i) std::free(p->data[i].data);
    std::free(p->data);
    std::free(p->realm.data);
    std::free(p);
    return nullptr;
  }
  return p;
}

// A MEMORY: keytab holding a copy of our keys for one check; the keys are
// removed and the keytab closed on every way out.
class MemoryKeytab {
 public:
  explicit MemoryKeytab(const Context& ctx) : ctx_(ctx) {}
  // Entries are removed while the keytab is open, and a principal is freed after the removal that
  // needs it for matching.
  ~MemoryKeytab() {
    if (kt_ == nullptr) return;
    for (krb5_keytab_entry& e : added_) {
      krb5_kt_remove_entry(ctx_.get(), kt_, &e);
      krb5_free_principal(ctx_.get(), e.principal);
    }
    krb5_kt_close(ctx_.get(), kt_);
  }
  MemoryKeytab(const MemoryKeytab&) = delete;
  MemoryKeytab& operator=(const MemoryKeytab&) = delete;

  Status Load(const Keytab& keytab) {
    static std::atomic<uint64_t> serial{0};
    // Memory keytabs are found by name within the process, so two checks at once would share one
    // if the names were equal. The serial number keeps them apart.
    const std::string name = fmt::format("MEMORY:muro-acceptor-{}-{}", getpid(), serial.fetch_add(1));
    if (krb5_error_code rc = krb5_kt_resolve(ctx_.get(), name.c_str(), &kt_); rc != 0) {
      kt_ = nullptr;
      return Errf("krb5: cannot make a memory keytab: {}", ctx_.Message(rc));
    }
    for (const KeytabEntry& k : keytab.entries()) {
      krb5_keytab_entry e{};
      e.magic = KV5M_KEYTAB_ENTRY;
      e.principal = NewPrincipal(k);
      // Entries added before this point are in added_, so the destructor still removes them on an
      // early return.
      if (e.principal == nullptr) return Err("krb5: out of memory");
      e.timestamp = static_cast<krb5_timestamp>(k.timestamp);
      e.vno = k.kvno;
      e.key.magic = KV5M_KEYBLOCK;
      e.key.enctype = k.enctype;
      e.key.length = static_cast<unsigned int>(k.key.size());
      // krb5_kt_add_entry copies the key; ours stays with the Keytab.
      e.key.contents = reinterpret_cast<krb5_octet*>(const_cast<char*>(k.key.data()));
      if (krb5_error_code rc = krb5_kt_add_entry(ctx_.get(), kt_, &e); rc != 0) {
        // This entry has not reached added_, so its principal must be freed here.
        krb5_free_principal(ctx_.get(), e.principal);
        return Errf("krb5: cannot load the keytab: {}", ctx_.Message(rc));
      }
      // The copy kept in added_ must not point at key bytes it does not own. Principal, vno and
      // enctype stay, and they identify the entry for removal.
      e.key.contents = nullptr;
      e.key.length = 0;
      added_.push_back(e);
    }
    return Ok();
  }
  krb5_keytab get() const { return kt_; }

 private:
  // Held by reference, so the Context has to outlive this object.
  const Context& ctx_;
  krb5_keytab kt_ = nullptr;
  // Owns the principals of its entries.
  std::vector<krb5_keytab_entry> added_;
};

}  // namespace

// Splits at the last colon, since an IPv6 host has colons of its own. The port must be present and
// all digits, and the host must be a literal address; a host name gives nullopt.
std::optional<std::string> ClientIp(std::string_view remote_addr) {
  const size_t colon = remote_addr.rfind(':');
  if (colon == std::string_view::npos || colon + 1 == remote_addr.size()) return std::nullopt;
  for (char c : remote_addr.substr(colon + 1)) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::string host(remote_addr.substr(0, colon));
  // An IPv6 host in brackets loses them, because inet_pton does not accept brackets.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  unsigned char buf[16];
  // The parsed bytes are dropped; the caller gets the host as it was spelled, not a normalized
  // form.
  if (inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1) return host;
  return std::nullopt;
}

Krb5Acceptor::Krb5Acceptor(const Keytab& keytab, std::optional<std::string> client_ip)
    : keytab_(keytab), client_ip_(std::move(client_ip)) {}

Result<std::optional<spnego::Credentials>> Krb5Acceptor::VerifyApReq(std::string_view ap_req) {
  Context ctx;
  RETURN_IF_ERROR(ctx.Init());
  // Declared after ctx, and so destroyed before it, as are the guards below; their cleanup calls
  // need a live context.
  MemoryKeytab kt(ctx);
  RETURN_IF_ERROR(kt.Load(keytab_));

  krb5_auth_context ac = nullptr;
  if (krb5_error_code rc = krb5_auth_con_init(ctx.get(), &ac); rc != 0) return Err(ctx.Message(rc));
  struct AuthConFree {
    krb5_context c;
    krb5_auth_context a;
    ~AuthConFree() { krb5_auth_con_free(c, a); }
  } ac_free{ctx.get(), ac};

  if (client_ip_) {
    unsigned char bytes[16];
    krb5_address addr{};
    addr.magic = KV5M_ADDRESS;
    if (inet_pton(AF_INET, client_ip_->c_str(), bytes) == 1) {
      addr.addrtype = ADDRTYPE_INET;
      addr.length = 4;
    } else if (inet_pton(AF_INET6, client_ip_->c_str(), bytes) == 1) {
      addr.addrtype = ADDRTYPE_INET6;
      addr.length = 16;
    }
    if (addr.length != 0) {
      addr.contents = bytes;
      // The address goes in as the remote one, the local one stays unset. krb5_rd_req then refuses
      // a ticket that lists addresses without this one; a ticket that lists none passes.
      if (krb5_error_code rc = krb5_auth_con_setaddrs(ctx.get(), ac, nullptr, &addr); rc != 0) {
        return Err(ctx.Message(rc));
      }
    }
  }

  krb5_data req{};
  req.magic = KV5M_DATA;
  req.length = static_cast<unsigned int>(ap_req.size());
  // Points into the caller's buffer without a copy; the cast is there because krb5_data has no
  // const form.
  req.data = const_cast<char*>(ap_req.data());
  krb5_ticket* ticket = nullptr;
  krb5_flags ap_options = 0;
  // The null server lets any principal in the keytab match. ac is already set, so the call uses
  // that context instead of making one, and the pointer held by ac_free stays right.
  if (krb5_error_code rc = krb5_rd_req(ctx.get(), &ac, &req, nullptr, kt.get(), &ap_options, &ticket); rc != 0) {
    return Err(ctx.Message(rc));
  }
  struct TicketFree {
    krb5_context c;
    krb5_ticket* t;
    ~TicketFree() { krb5_free_ticket(c, t); }
  } ticket_free{ctx.get(), ticket};

  if (ticket->enc_part2 == nullptr || ticket->enc_part2->client == nullptr) return std::optional<spnego::Credentials>();
  const krb5_principal client = ticket->enc_part2->client;
  // A client counts as local when its realm equals that of the service the ticket was issued for.
  if (!krb5_realm_compare(ctx.get(), client, ticket->server)) {
    char* full = nullptr;
    if (krb5_error_code rc = krb5_unparse_name(ctx.get(), client, &full); rc != 0) return Err(ctx.Message(rc));
    // Keeps the full name, realm included, in the acceptor, since the empty result cannot carry
    // it.
    other_realm_client_ = full;
    krb5_free_unparsed_name(ctx.get(), full);
    return std::optional<spnego::Credentials>();
  }
  char* name = nullptr;
  if (krb5_error_code rc = krb5_unparse_name_flags(ctx.get(), client, KRB5_PRINCIPAL_UNPARSE_NO_REALM, &name);
      rc != 0) {
    return Err(ctx.Message(rc));
  }
  // For alice@REALM this gives "alice" and "REALM". The realm is built from its length because
  // krb5_data need not end in a NUL.
  spnego::Credentials creds{name, std::string(client->realm.data, client->realm.length)};
  krb5_free_unparsed_name(ctx.get(), name);
  return std::optional<spnego::Credentials>(std::move(creds));
}

}  // namespace common::krb
