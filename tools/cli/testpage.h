// The built-in test page of `inkband demo`: text-like strokes, gradients,
// colour patches and fine lines, drawn as an 8-bit RGB image.
#pragma once

#include "cli_support.h"
#include "images.h"

namespace inkband::cli {

Image drawTestPage(int width, int height);

} // namespace inkband::cli
