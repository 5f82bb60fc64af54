/*
 * Turns the JSON list of scheme entries into one lookup table per type. InitConf reads the whole
 * file and decodes the list with each entry's options left as raw JSON, because the record they
 * fit is known only once the type has been compared. Each entry then goes through its type's
 * reader, which decodes the options and applies defaults or checks, and Store files the result
 * under the entry's name. The first error returns at once, so a partly filled set of tables never
 * reaches the caller.
 */
#include "common/auth/schemes.h"

#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>

#include <fcntl.h>
#include <unistd.h>

#include "common/json/value.h"
#include "common/log/log.h"
#include "common/strings/strings.h"

namespace common::auth {
namespace {

// One entry of the file.
struct AuthSchemaConfig {
  std::string name;
  std::string type;
  json::Value options;  // decoded by the type's record
  // The builder's flag; false leaves an OpenID Connect scheme out here too.
  std::optional<bool> enabled;

  static constexpr auto kJsonFields = std::tuple{
      json::Field("name", &AuthSchemaConfig::name),
      json::Field("type", &AuthSchemaConfig::type),
      json::Field("options", &AuthSchemaConfig::options),
      json::Field("enabled", &AuthSchemaConfig::enabled),
  };
};

// The whole file; nullopt when there is none.
Result<std::optional<std::string>> ReadFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // A missing file gives an empty optional, while an existing file with no bytes gives an empty
    // string that still goes to the JSON decoder.
    if (errno == ENOENT) return std::optional<std::string>();
    return Errf("open {}: {}", path, std::strerror(errno));
  }
  std::string content;
  char buf[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    // A signal interrupted the read before it delivered data, so it is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first because close may overwrite errno.
      int err = errno;
      ::close(fd);
      return Errf("read {}: {}", path, std::strerror(err));
    }
    if (n == 0) break;
    content.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return std::optional<std::string>(std::move(content));
}

// The parser quotes the last bytes it read ("; last read: '...'"); in this
// file they may be part of a password or a key, so the quote is cut off.
Error WithoutQuotedInput(const Error& e) {
  const std::string& text = e.text();
  // For example, "bad value; last read: 'abc'" becomes "bad value". The marker must match the
  // parser's wording exactly, or the quote stays in the text.
  size_t at = text.find("; last read: ");
  if (at == std::string::npos) return e;
  return Error::New(text.substr(0, at));
}

template <class T>
Result<T> DecodeOptions(const AuthSchemaConfig& entry, const std::string& path) {
  T record{};
  // The decoder's own text would quote the offending value, which may be a
  // secret; the message names only the type.
  if (!json::DecodeValue(entry.options, record)) {
    return Errf("error read auth configuration from '{}': '{}' incorrect or corrupted", path, entry.type);
  }
  return record;
}

// The caller passes the default user filter because it differs between the two LDAP types; the
// group filter is the same for both.
Result<LdapConfig> ReadLdap(const AuthSchemaConfig& entry, const std::string& path, const char* user_filter) {
  ASSIGN_OR_RETURN(LdapConfig c, DecodeOptions<LdapConfig>(entry, path));
  if (c.user_filter.empty()) c.user_filter = user_filter;
  if (c.group_filter.empty()) c.group_filter = kLdapGroupFilter;
  return c;
}

Result<KerberosConfig> ReadKerberos(const AuthSchemaConfig& entry, const std::string& path) {
  ASSIGN_OR_RETURN(KerberosConfig c, DecodeOptions<KerberosConfig>(entry, path));
  // Only the presence of the directory is checked here, not its contents.
  if (c.request_user_groups && !c.ldap_config) {
    return Errf(
        "error: auth configuration '{}' incorrect or corrupted. Ldap configuration is not provided to "
        "retrieve user groups",
        entry.name);
  }
  return c;
}

template <class T>
void Store(SchemeTable<T>& table, const std::string& name, T record) {
  // Assigning over an existing name makes the later entry win; a plain insert would keep the
  // earlier one.
  table.insert_or_assign(name, std::make_shared<const T>(std::move(record)));
}

}  // namespace

Result<std::shared_ptr<const AuthSchemes>> InitConf(const std::string& path) {
  auto schemes = std::make_shared<AuthSchemes>();
  auto content = ReadFile(path);
  if (!content) return Err(Error::Wrap(fmt::format("error read auth configuration from '{}'", path), content.error()));
  // `content` is the Result, `*content` the optional inside it and `**content` the text.
  if (!*content) return std::shared_ptr<const AuthSchemes>(std::move(schemes));

  std::vector<AuthSchemaConfig> entries;
  if (auto st = json::Decode(**content, entries); !st) {
    return Err(Error::Wrap(fmt::format("error read auth configuration from '{}'", path),
                           WithoutQuotedInput(st.error())));
  }

  for (AuthSchemaConfig& entry : entries) {
    // Only this copy is lower-cased: "LDAP" selects the "ldap" branch, but messages still show
    // "LDAP".
    const std::string type = strings::AsciiLower(entry.type);
    if (type == "ldap") {
      ASSIGN_OR_RETURN(LdapConfig c, ReadLdap(entry, path, kLdapUserFilter));
      Store(schemes->ldap, entry.name, std::move(c));
    } else if (type == "microsoft_ldap") {
      ASSIGN_OR_RETURN(LdapConfig c, ReadLdap(entry, path, kMicrosoftLdapUserFilter));
      Store(schemes->microsoft_ldap, entry.name, std::move(c));
    } else if (type == "kerberos_sso") {
      ASSIGN_OR_RETURN(KerberosConfig c, ReadKerberos(entry, path));
      Store(schemes->kerberos_sso, entry.name, std::move(c));
    } else if (type == "microsoft_kerberos_sso") {
      ASSIGN_OR_RETURN(KerberosConfig c, ReadKerberos(entry, path));
      Store(schemes->microsoft_kerberos_sso, entry.name, std::move(c));
    } else if (type == "oidc") {
      // An absent flag is nullopt, which does not equal false, so the entry stays. Skipping before
      // the decode means bad options in a disabled entry cause no error.
      if (entry.enabled == false) continue;
      ASSIGN_OR_RETURN(OidcConfig c, DecodeOptions<OidcConfig>(entry, path));
      c.name = entry.name;
      Store(schemes->oidc, entry.name, std::move(c));
    } else {
      log::Printf("warning: unknown type of auth: {}", entry.type);
    }
  }
  return std::shared_ptr<const AuthSchemes>(std::move(schemes));
}

}  // namespace common::auth
