// What every verb of the command-line tool shares: the front ends' failures
// and file helpers (tools/common).  The command line itself is
// command_line.h.
#pragma once

#include "support.h"

namespace inkband::cli {

// The front ends' shared vocabulary (failures, readers, the job hand-off)
// under the tool's own names.
using namespace inkband::frontend;

} // namespace inkband::cli
