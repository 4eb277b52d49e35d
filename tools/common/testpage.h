// The built-in test page of `inkband demo` and of the printer application's
// Print Test Page: text-like strokes, gradients, colour patches and fine
// lines, drawn as an 8-bit RGB image.
#pragma once

#include "images.h"

namespace inkband::frontend {

Image drawTestPage(int width, int height);

} // namespace inkband::frontend
