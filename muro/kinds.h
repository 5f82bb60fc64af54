// The region kinds this server renders, registered with the server's
// registry of kinds (component/component.h) once at start-up. The table
// stands beside main.cpp, above every kind, because it names them all:
//
//   RETURN_IF_ERROR(muro::RegisterKinds(*runtime.kinds));   // in main, before serving
//
// A kind is added by one row in the table of kinds.cpp (its type code and
// the function that makes a new, empty component), and its library to the
// links of muro_kinds in this folder's CMakeLists.txt. Kinds without a row
// make the factory answer "Region component type CODE is not available".
//
// Thread-safety: call before the server serves (or from one test thread).
#pragma once

#include "common/base/error.h"

namespace muro::component {
class Kinds;
}

namespace muro {

common::Status RegisterKinds(component::Kinds& kinds);

}  // namespace muro
