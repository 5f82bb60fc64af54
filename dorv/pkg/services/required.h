// The fields that the builder's create and update routes need, as one table,
// and the check that runs it before a route's handler: a request lacking one
// of them is answered 400 with a title naming the field, and the handler,
// which would store the record, does not run.
//
// A body field is looked up as the JSON reader files it (the exact key, else
// a key differing in ASCII letter case; every such key must pass). A body
// that is not JSON is left to the handler, which answers its reader's
// error; a JSON body that is not an object lacks every field. Routes taking
// a list of changes ("action": "create", "update" or "delete") check each
// created or updated change.
//
// Thread-safety: constant data and plain functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/http/message.h"

namespace dorv::services {

// What a required field holds.
enum class Need {
  kText,      // a JSON string with a character other than white space
  kPositive,  // a JSON whole number above 0
  kRole,      // one of the builder's roles: "ADMIN", "DEVELOPER", "VIEW"
};

// Where a required field is.
enum class Place {
  kBody,     // a key of the body's object
  kQuery,    // a query parameter (a text)
  kChanges,  // a key of every created or updated change of the body's list
};

struct RequiredField {
  std::string_view handler;  // the handler's name in kRoutes
  std::string_view field;
  Need need;
  Place place = Place::kBody;
};

inline constexpr RequiredField kRequiredFields[] = {
    // Users: a name (never changed by an update) and a role.
    {"createUserHandler", "userName", Need::kText},
    {"createUserHandler", "role", Need::kRole},
    {"updateUserHandler", "role", Need::kRole},
    // Pages, made or copied: the number the API names them by, and a name.
    {"createPageHandler", "number", Need::kPositive},
    {"createPageHandler", "name", Need::kText},
    {"copyPageHandler", "number", Need::kPositive},
    {"copyPageHandler", "name", Need::kText},
    // Folders.
    {"createFolderHandelr", "folderName", Need::kText},
    {"updateFolderHandler", "name", Need::kText, Place::kQuery},
    // Navigation lists and their entries; each runs on a data source.
    {"createListHandler", "name", Need::kText},
    {"createListHandler", "type", Need::kText},
    {"createListHandler", "sourceID", Need::kPositive},
    {"updateListHandler", "name", Need::kText},
    {"updateListHandler", "type", Need::kText},
    {"updateListHandler", "sourceID", Need::kPositive},
    {"createEntryHandler", "name", Need::kText},
    {"createEntryHandler", "sourceID", Need::kPositive},
    {"saveEntryHandler", "id", Need::kPositive},  // the body's id names the entry
    {"saveEntryHandler", "name", Need::kText},
    {"saveEntryHandler", "sourceID", Need::kPositive},
    // Application items.
    {"createAppItemHandler", "name", Need::kText},
    {"saveAppItemHandler", "name", Need::kText},
    // Application processes: a name, the process point and a data source.
    {"createAppProcHandler", "name", Need::kText},
    {"createAppProcHandler", "type", Need::kText},
    {"createAppProcHandler", "sourceID", Need::kPositive},
    {"updateAppProcHandler", "name", Need::kText},
    {"updateAppProcHandler", "type", Need::kText},
    {"updateAppProcHandler", "sourceID", Need::kPositive},
    // Authentications and authorization schemes.
    {"processAuthHandler", "name", Need::kText, Place::kChanges},
    {"processAuthHandler", "authType", Need::kText, Place::kChanges},
    {"createAuthorizHandler", "name", Need::kText},
    {"createAuthorizHandler", "sourceID", Need::kPositive},
    {"updateAuthorizHandler", "name", Need::kText},
    {"updateAuthorizHandler", "sourceID", Need::kPositive},
    // Data sources.
    {"processSourcesHandler", "sourceName", Need::kText, Place::kChanges},
    {"processSourcesHandler", "dbType", Need::kText, Place::kChanges},
};

// The first fault of `req` against the required fields of `handler`, as the
// answer's title ("role must be one of ADMIN, DEVELOPER, VIEW"); none when
// the request has them all, or its body is not JSON.
std::optional<std::string> MissingField(std::string_view handler, const common::http::Request& req);

// `next` behind the check of MissingField, or `next` itself for a handler
// without required fields.
common::http::Handler CheckingRequiredFields(std::string_view handler, common::http::Handler next);

}  // namespace dorv::services
