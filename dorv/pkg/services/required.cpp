/*
 * Checks a request for its required fields before the handler sees it. CheckingRequiredFields
 * wraps a handler only if kRequiredFields has a row for it; the wrapper asks MissingField, which
 * tries the rows in table order and returns the first fault, sent as a 400. A body that cannot be
 * read or parsed is no fault here and goes on to the handler.
 */
#include "dorv/pkg/services/required.h"

#include <fmt/core.h>

#include <utility>
#include <vector>

#include "common/json/value.h"
#include "common/strings/strings.h"
#include "dorv/init/auth/auth.h"
#include "dorv/pkg/services/envelope.h"
#include "dorv/pkg/services/routes.h"

namespace dorv::services {
namespace {

using common::json::Value;

// Fault prints exactly three entries, so a role added here must be added to its message too.
constexpr std::string_view kRoles[] = {auth::kAdmin, auth::kDeveloper, auth::kView};

// Every row names the handler of a route; a misspelt one would check nothing.
constexpr bool NamesRoutes() {
  for (const RequiredField& f : kRequiredFields) {
    bool found = false;
    for (const ApiRoute& r : kRoutes) found = found || r.handler == f.handler;
    if (!found) return false;
  }
  return true;
}
static_assert(NamesRoutes(), "kRequiredFields: a handler that no route has");

// A value of another JSON type fails instead of being converted: the text "5" is no positive
// number. Zero fails as well, and a role must match in its exact letters.
bool Holds(const Value& v, Need need) {
  switch (need) {
    case Need::kText: {
      const std::string* s = v.GetString();
      return s != nullptr && !common::strings::Trim(*s).empty();
    }
    case Need::kPositive: {
      std::optional<int64_t> n = v.GetInt();
      return n && *n > 0;
    }
    case Need::kRole: {
      const std::string* s = v.GetString();
      if (s == nullptr) return false;
      for (std::string_view role : kRoles) {
        if (*s == role) return true;
      }
      return false;
    }
  }
  return false;
}

std::string Fault(std::string_view field, Need need) {
  switch (need) {
    case Need::kText: return fmt::format("{} is required: a text that is not blank", field);
    case Need::kPositive: return fmt::format("{} is required: a whole number above 0", field);
    case Need::kRole: return fmt::format("{} must be one of {}, {}, {}", field, kRoles[0], kRoles[1], kRoles[2]);
  }
  return std::string(field);
}

// The values the JSON reader may file under `field`: the exact key and those
// differing in letter case.
std::vector<const Value*> Candidates(const Value& object, std::string_view field) {
  // The pointers lead into `object`, so they last only as long as it stays alive and unchanged.
  std::vector<const Value*> out;
  if (const Value::Object* o = object.GetObject()) {
    for (const auto& [key, value] : *o) {
      if (common::strings::EqualsIgnoreCase(key, field)) out.push_back(&value);
    }
  }
  return out;
}

bool ObjectHolds(const Value& object, const RequiredField& f) {
  std::vector<const Value*> values = Candidates(object, f.field);
  // An absent field fails, and so does a body that is not an object, as it yields no candidates.
  // With several spellings each must hold: {"name":"A","NAME":" "} fails a text field, whichever
  // of the two the reader would take.
  if (values.empty()) return false;
  for (const Value* v : values) {
    if (!Holds(*v, f.need)) return false;
  }
  return true;
}

// A change that the route writes as a record. The reader takes its action
// from any key that differs from "action" in letter case alone, so that one
// of them naming a write is enough.
bool Writes(const Value& change) {
  for (const Value* action : Candidates(change, "action")) {
    const std::string* text = action->GetString();
    if (text != nullptr && (*text == "create" || *text == "update")) return true;
  }
  return false;
}

std::optional<std::string> Check(const RequiredField& f, const common::http::Request& req,
                                 const std::optional<Value>& body) {
  switch (f.place) {
    case Place::kQuery:
      if (common::strings::Trim(req.Query().Get(f.field)).empty()) return Fault(f.field, f.need);
      return std::nullopt;
    case Place::kBody:
      if (!body) return std::nullopt;
      if (!ObjectHolds(*body, f)) return Fault(f.field, f.need);
      return std::nullopt;
    case Place::kChanges:
      // A body that is not an array is left to the handler.
      if (!body || body->GetArray() == nullptr) return std::nullopt;
      for (size_t i = 0; i < body->GetArray()->size(); ++i) {
        const Value& change = (*body->GetArray())[i];
        if (Writes(change) && !ObjectHolds(change, f)) {
          // Changes are counted from 1 in the message: for a delete followed by a create that
          // lacks the field, the text begins "change 2:". The delete is passed over, as it writes
          // no record.
          return fmt::format("change {}: {}", i + 1, Fault(f.field, f.need));
        }
      }
      return std::nullopt;
  }
  return std::nullopt;
}

bool HasRequiredFields(std::string_view handler) {
  for (const RequiredField& f : kRequiredFields) {
    if (f.handler == handler) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> MissingField(std::string_view handler, const common::http::Request& req) {
  std::optional<Value> body;
  bool read = false;
  for (const RequiredField& f : kRequiredFields) {
    if (f.handler != handler) continue;
    // The flag, not `body`, records the attempt, since `body` also stays empty after a failed
    // parse. Rows for query fields alone never cause a read.
    if (f.place != Place::kQuery && !read) {
      read = true;
      // `next` gets the same request afterwards, so a handler that reads the body depends on
      // ReadAll leaving it readable.
      auto text = req.body.ReadAll();
      if (!text) return std::nullopt;  // the handler's reader answers it
      auto parsed = common::json::ParseBounded(*text);
      if (parsed) body = std::move(*parsed);
    }
    if (auto fault = Check(f, req, body)) return fault;
  }
  return std::nullopt;
}

common::http::Handler CheckingRequiredFields(std::string_view handler, common::http::Handler next) {
  if (!HasRequiredFields(handler)) return next;
  // The wrapper outlives this call, so it keeps its own copy of the name; the view's text might be
  // gone by the time a request comes.
  return [handler = std::string(handler), next = std::move(next)](common::http::Request& req,
                                                                   common::http::Response& resp) {
    if (std::optional<std::string> fault = MissingField(handler, req)) return SendTitle(resp, 400, std::move(*fault));
    next(req, resp);
  };
}

}  // namespace dorv::services
