// The server's state made whole again after a server that died: jobs that
// were printing end aborted, jobs that can no longer print too, spool files
// no job owns are removed, and no job id is given twice.
#pragma once

#include <string>

namespace inkband::printer {

struct RecoveryReport {
    int aborted = 0;     // jobs that were in flight
    int removed = 0;     // spool files no job owns
    bool changed = false;
};

// Rewrites the state file (when there is one) before it is loaded, and
// clears the spool directory of what no job will read.
RecoveryReport recoverState(const std::string &stateFile, const std::string &spoolDirectory);

} // namespace inkband::printer
