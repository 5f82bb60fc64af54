// The data grid plugged into one server: the submission's region data, the
// page's grid processes, the grid validations and the GRID action all reach
// the grid of this package through the seams of the server's Runtime.
//
// Thread-safety: install at start-up, before the server serves; the unit it
// installs keeps no state and serves all requests at once.
//
//   muro::region::grid::InstallGrid(runtime);   // in main, with the other plug-ins
#pragma once

namespace muro {
struct Runtime;
}

namespace muro::region::grid {

// Plugs the grid into `runtime` (processes->region_data, processes->grid,
// grid_validation->grid, actions->grid, exports->grid), making the parts it
// lacks.
void InstallGrid(Runtime& runtime);

}  // namespace muro::region::grid
