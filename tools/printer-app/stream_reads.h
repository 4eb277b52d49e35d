// The reads of a raster that PAPPL streams from its client (PWG and Apple
// raster are printed as they arrive, on the client's thread), made to heed
// a cancel: PAPPL looks at it only between lines, and reads to the end of
// the upload once the job has ended, so that a client that stalls or sends
// a line now and then would hold a cancelled job, and its printer, for as
// long as it likes.
#pragma once

#include <pappl/pappl.h>

namespace inkband::printer {

// The job whose raster this thread reads from its client, from its start
// until the upload has ended: a cancel of it ends the reads (the client's
// connection is closed) within a quarter of a second, whether the client
// sends or not.
void streamingJob(pappl_job_t *job);

} // namespace inkband::printer
