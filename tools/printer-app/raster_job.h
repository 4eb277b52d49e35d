// PAPPL's raster callbacks, mapped onto the library: a job opens a context,
// a page sets it up for the page's configuration, every raster line is
// separated, halftoned and encoded, and the returned segments go to the
// device in order.  Given more than one core, the rows are imaged and
// encoded on a thread of the page's own (the page stream's workers beside
// it) while the job's thread reads the next ones.
#pragma once

#include <pappl/pappl.h>

#include <cstdint>
#include <vector>

namespace inkband::printer {

bool startJob(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device);
bool startPage(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device, unsigned page);
bool writeLine(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device, unsigned y,
               const unsigned char *line);
// The documents' way to the same page: room for its next rows written in
// place (`rows` of them, at least one; nullptr once the page has failed),
// then how many were written there.
unsigned char *pageRows(pappl_job_t *job, pappl_device_t *device, int &rows);
bool writeRows(pappl_job_t *job, pappl_device_t *device, int rows);
bool endPage(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device, unsigned page);
bool endJob(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device);

// The colour profile of the next pages' samples (a document's own; empty:
// sRGB), for a job between startJob and endJob.
void setPageProfile(pappl_job_t *job, const std::vector<uint8_t> &profile);

// The job failed outside the callbacks (its document could not be read):
// endJob keeps no output.
void setJobFailed(pappl_job_t *job);

} // namespace inkband::printer
