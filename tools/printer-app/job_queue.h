// The printers' job queues.  PAPPL 1.3 picks the next job of a printer in
// _papplPrinterCheckJobs: it starts a thread for the first pending job of
// the printer's active jobs (sorted newest first) and leaves the job pending
// and the printer idle until that thread has run; every other caller in
// that time (each Print-Job's client thread, the job that ends, a release)
// starts one more job on the same printer and device, and a PWG raster job
// streams beside it.  The application replaces that function and the calls
// that race with it:
//
//   - the next job is the pending job of the highest job-priority, the
//     oldest first; held jobs and jobs still receiving their document wait;
//   - a printer runs one job at a time: a job is started under the
//     printer's queue lock, which is held until PAPPL reports the job
//     processing, so that PAPPL's own checks (server-error-busy for PWG
//     raster, Delete-Printer, Cancel-Job, Hold-Job) see it;
//   - a printer deleted while a job runs goes once the job has ended.
#pragma once

#include <pappl/pappl.h>

#include <functional>

namespace inkband::printer {

// Whether PAPPL has every function the queues call behind their own (the
// library is the 1.3 they were written for); a server must not start
// without them.
bool queueFindsPappl();

// A printer's queue, from its creation until PAPPL deletes it (its driver's
// delete callback).
void queueCreated(pappl_printer_t *printer);
void queueDeleted(pappl_printer_t *printer, pappl_pr_driver_data_t *data);

// PAPPL's event callback: a job started is reported processing; a job
// created has its id reserved (reserveJobId).
void queueEvent(pappl_system_t *system, pappl_printer_t *printer, pappl_job_t *job, pappl_event_t event, void *data);

// Called once a second from the system's timer: held jobs whose hold has
// run out are released, printers whose deletion waited for a streamed job
// are deleted.
void queueTick(pappl_system_t *system);

// Runs `save` unless a job is in flight on any printer (from its start
// until PAPPL has ended it); no job starts while it runs.  PAPPL 1.3 can
// deadlock when it saves its state beside a job's start, end or refusal.
bool whenNoJobInFlight(const std::function<void()> &save);

} // namespace inkband::printer
