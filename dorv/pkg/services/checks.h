// The handlers of the property dictionary and the checks of developers'
// code.
//
//   GET  /ds/settings                VIEW        settingsGetHandler
//   POST /ds/app/validateProperty    DEVELOPER   validatePropertyHandler
//   POST /ds/app/checkSql            DEVELOPER   sqlCheckHandler
//   POST /ds/app/checkSqlBool        DEVELOPER   sqlCheckBoolHandler
//   POST /ds/app/checkBlock          DEVELOPER   sqlCheckBlockHandler
//
// A failed property check is a success of validateProperty: the database's
// message is the answer's `result`. A `type` naming a property whose values
// the dictionary lists judges `code` as its value (app::ValidateListedValue),
// as the page save does. The other checks answer a failure with
// 500 and the error (a PostgreSQL error with its detail, context and code).
//
// Thread-safety: the handlers share only the read-only runtime.
#pragma once

#include "dorv/pkg/services/mux.h"

namespace dorv::services {

// Adds the handlers above over `runtime`, which outlives them.
void AddCheckHandlers(const Runtime* runtime, Handlers& handlers);

}  // namespace dorv::services
