// The front ends' side of a job on inkband::Job: the parameter block of a
// page in a configuration, with the width checked, and the named
// configurations as the front ends name them.
#pragma once

#include <string>

#include "inkband/configurations.hpp"
#include "inkband/inkband.hpp"
#include "support.h"

namespace inkband::frontend {

// `width`, or a Failure naming the page when a raster line cannot hold it
// (more than 32767 pixels).
int checkWidth(int page, int width);

// The parameter block of page `page` (from 1) in `config`, `width` pixels
// wide; Failure for a width no raster line holds.
JobParams pageParams(const Configuration &config, int page, int width);

// Starts the next page of `job` in `config`.
void startPage(inkband::Job &job, const Configuration &config, int width);

// The named configuration of `name` ("F3"); throws Failure for a name that
// names none.
const Configuration &namedConfiguration(const std::string &name);

} // namespace inkband::frontend
