// PNG documents: read with the command-line tool's libpng reader, placed on
// the page as print-scaling asks, and printed through the raster callbacks.
// (PAPPL 1.3's own PNG filter never leaves a corrupt file: its libpng error
// handler returns, and the job hangs in "processing".)
#pragma once

#include <pappl/pappl.h>

namespace inkband::printer {

bool pngFilter(pappl_job_t *job, pappl_device_t *device, void *data);

} // namespace inkband::printer
