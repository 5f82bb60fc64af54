// The handlers of the application's metadata: navigation lists and their
// entries, saved report lists, and the application's settings, items,
// processes, security and data sources.
//
//   GET    /ds/lists                                  VIEW       getListsHandler
//   POST   /ds/lists                                  DEVELOPER  createListHandler
//   GET    /ds/lists/{id}                             VIEW       getListHandler
//   PUT    /ds/lists/{id}                             DEVELOPER  updateListHandler (path id wins)
//   DELETE /ds/lists/{id}                             DEVELOPER  deleteListHandler
//   POST   /ds/lists/{id}/entries                     DEVELOPER  createEntryHandler
//   GET    /ds/lists/{id}/entries/{entry}             VIEW       getEntryHandler
//   PUT    /ds/lists/{id}/entries/{entry}             DEVELOPER  saveEntryHandler (the body's id names the entry)
//   DELETE /ds/lists/{id}/entries/{entry}             DEVELOPER  deleteEntryHandler
//   GET    /ds/report/{id}, /ds/grid/{id}             DEVELOPER  getUserReportsHandler, getUserGridsHandler
//   POST   /ds/report/{id}, /ds/grid/{id}             DEVELOPER  setDefaultReportHandler, setDefaultGridHandler
//   GET    /ds/app/settings                           VIEW       getAppSettingsHandler
//   PUT    /ds/app/settings                           DEVELOPER  putAppSettingsHandler (one batch)
//   /ds/app/items[/{id}], /ds/app/processes[/{id}]    DEVELOPER  GET, POST, GET, PUT (path id wins), DELETE
//   GET    /ds/app/security/authentications           DEVELOPER  getAuthListHandler
//   POST   /ds/app/security/authentications           DEVELOPER  processAuthHandler (one transaction)
//   /ds/app/security/authorizations[/{id}]            DEVELOPER  GET, POST, GET, PUT (path id wins), DELETE
//   GET    /ds/app/sources                            VIEW       getSourcesHandler
//   POST   /ds/app/sources                            ADMIN      processSourcesHandler (one transaction)
//   GET    /ds/app/sources/{id}/check                 DEVELOPER  checkSourcesHandler
//
// Every failure answers 500 with one error made from it.
//
// Thread-safety: the handlers share only the read-only runtime.
#pragma once

#include "dorv/pkg/services/mux.h"

namespace dorv::services {

// Each adds its handlers over `runtime`, which outlives them.
void AddListHandlers(const Runtime* runtime, Handlers& handlers);
void AddReportHandlers(const Runtime* runtime, Handlers& handlers);
void AddAppHandlers(const Runtime* runtime, Handlers& handlers);
void AddSourceHandlers(const Runtime* runtime, Handlers& handlers);

}  // namespace dorv::services
