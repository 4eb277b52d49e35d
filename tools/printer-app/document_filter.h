// The printer application's documents (PDF, PostScript, text, JPEG, PNG,
// TIFF): read by the front ends' readers, placed on the job's media as the
// command line places them, and printed through the raster callbacks.
#pragma once

#include <pappl/pappl.h>

#include "documents.h"

namespace inkband::printer {

// The formats the filter takes, for papplSystemAddMIMEFilter.
extern const char *const documentFormats[];
extern const int documentFormatCount;

// What the children that render and lay out documents may take (the
// server's document-cpu-time, document-memory, document-pages); set before
// the server runs.
void setDocumentLimits(const frontend::ChildLimits &limits);

// PAPPL's filter callback: every copy of the document, page by page.  A
// document that is broken fails with document-format-error, one beyond the
// memory budget or its children's limits with document-unprintable-error,
// the reason in job-state-message; a cancelled job ends as cancelled.
bool documentFilter(pappl_job_t *job, pappl_device_t *device, void *data);

} // namespace inkband::printer
