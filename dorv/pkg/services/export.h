// The handlers of the application's export and import.
//
//   GET  /ds/app/export              DEVELOPER   exportAppHandler: "dorv_app.sql"
//   GET  /ds/app/export/components   DEVELOPER   exportListHandler: one page of the list
//   POST /ds/app/export/components   DEVELOPER   exportComponentsHandler: "dorv_components.sql"
//   POST /ds/app/import              DEVELOPER   importScriptHandler: runs the file field "script"
//
// Downloads are started only once their script was read, so an error never
// mixes with script text. An uploaded file's name is never used: its
// content is run as it is (app/import.h), and what does not fit in memory is
// spilled to the request's own temporary file.
//
// Thread-safety: the handlers share only the read-only runtime.
#pragma once

#include "dorv/pkg/services/mux.h"

namespace dorv::services {

// Adds the handlers above over `runtime`, which outlives them.
void AddExportHandlers(const Runtime* runtime, Handlers& handlers);

}  // namespace dorv::services
