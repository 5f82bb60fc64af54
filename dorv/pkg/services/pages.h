// The handlers of pages and of the folder tree.
//
//   GET    /ds/pages                           VIEW       pageHandler
//   POST   /ds/pages                           DEVELOPER  createPageHandler (one transaction)
//   GET    /ds/pages/{id}                      VIEW       pageStructHandler
//   DELETE /ds/pages/{id}                      DEVELOPER  deletePageHandler
//   POST   /ds/pages/{id}/lock                 DEVELOPER  lockPageHandler ({"comment": ...})
//   GET    /ds/pages/{id}/unlock               DEVELOPER  unlockPageHandler
//   GET    /ds/pages/{id}/items                VIEW       pageItemsHandler (null when none)
//   POST   /ds/pages/{id}/save                 DEVELOPER  pageSaveHandler
//   POST   /ds/pages/{id}/copy                 DEVELOPER  copyPageHandler
//   GET    /ds/pages/{id}/export               DEVELOPER  exportPageHandler (a download)
//   GET    /ds/folders                         DEVELOPER  folderListHandelr (null when empty)
//   POST   /ds/folders                         ADMIN      createFolderHandelr
//   DELETE /ds/folders/{id}                    ADMIN      deleteFolderHandelr
//   PATCH  /ds/folders/{id}?name=              ADMIN      updateFolderHandler
//   PUT    /ds/folders/{id}/page/{page}?seq=   ADMIN      addPageToFolderHandler (one transaction)
//   PUT    /ds/folders/{id}/folder/{folder}    ADMIN      moveFolderHadler
//
// Every failure answers 500 with one error made from it, "Page not found"
// included. `seq` absent or empty is no sequence; one that is not an
// integer is 0.
//
// Thread-safety: the handlers share only the read-only runtime.
#pragma once

#include "dorv/pkg/services/mux.h"

namespace dorv::services {

// Adds the handlers over `runtime`, which outlives them.
void AddPageHandlers(const Runtime* runtime, Handlers& handlers);

}  // namespace dorv::services
