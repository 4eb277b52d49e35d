// The printer application's documents (PDF, PostScript, text, JPEG, PNG,
// TIFF): read by the front ends' readers, placed on the job's media as the
// command line places them, and printed through the raster callbacks.
#pragma once

#include <pappl/pappl.h>

namespace inkband::printer {

// The formats the filter takes, for papplSystemAddMIMEFilter.
extern const char *const documentFormats[];
extern const int documentFormatCount;

// PAPPL's filter callback: every copy of the document, page by page.  A
// document that is broken fails with document-format-error, one beyond the
// memory budget with document-unprintable-error; a cancelled job ends as
// cancelled.
bool documentFilter(pappl_job_t *job, pappl_device_t *device, void *data);

} // namespace inkband::printer
