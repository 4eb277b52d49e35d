// PAPPL's raster callbacks, mapped onto the library: a job opens a context,
// a page sets it up for the page's configuration, every raster line is
// separated, halftoned and encoded, and the returned segments go to the
// device in order.
#pragma once

#include <pappl/pappl.h>

namespace inkband::printer {

bool startJob(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device);
bool startPage(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device, unsigned page);
bool writeLine(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device, unsigned y,
               const unsigned char *line);
bool endPage(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device, unsigned page);
bool endJob(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device);

// Jobs between startJob and endJob, on every printer.
int activeJobs();

} // namespace inkband::printer
