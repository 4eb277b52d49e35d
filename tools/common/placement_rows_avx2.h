// The resampling rows compiled for AVX2 (placement_rows_avx2.cpp): the
// loops of the portable unit vectorised 8 samples wide, and the pass across
// RGB and CMYK rows as multiply-adds.  Where the build does not target
// x86-64 the unit has none.
#pragma once

#include "placement_rows.h"

namespace inkband::frontend::detail {

// The AVX2 rows, or null where this build has none or the processor does
// not run them.
const RowKernels *avx2Rows();

} // namespace inkband::frontend::detail
