// PDF documents: Ghostscript renders them into 8-bit raster pages in a child
// process, and the pages go through the same raster callbacks as PWG
// raster, PNG and JPEG.
#pragma once

#include <pappl/pappl.h>

namespace inkband::printer {

// The MIME filter for application/pdf (registered by the system callback).
bool pdfFilter(pappl_job_t *job, pappl_device_t *device, void *data);

} // namespace inkband::printer
