// The data grid plugged into one server: the submission's region data, the
// page's grid processes, the grid validations and the GRID action all reach
// the grid of this package through the seams of the server's Runtime.
//
// Thread-safety: Install at start-up, before the server serves; the unit it
// installs keeps no state and serves all requests at once.
//
//   muro::region::grid::Install(runtime);   // in main, after the kinds
#pragma once

namespace muro {
struct Runtime;
}

namespace muro::region::grid {

// Plugs the grid into `runtime` (region_data, processes->grid,
// grid_validation, actions->grid), making the parts it lacks.
void Install(Runtime& runtime);

}  // namespace muro::region::grid
