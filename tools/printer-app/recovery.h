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
// Job ids go on from the highest of the state, the spool files and the ids
// reserved in STATEFILE.job-ids.  Jobs it ends aborted leave no output in
// their printer's file device directory.
RecoveryReport recoverState(const std::string &stateFile, const std::string &spoolDirectory);

// The file of reserved job ids: before a job's client hears of its id, the
// id is on disk (a block of them at a time), since PAPPL saves its state
// only while no job prints and a server that dies would give the ids of
// the jobs since then again.
void setJobIdFile(const std::string &path);
void reserveJobId(int printerId, int jobId);

} // namespace inkband::printer
