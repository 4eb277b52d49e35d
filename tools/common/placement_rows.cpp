/*
 * Compiles the shared loops into an unnamed namespace, separate from the AVX2 unit's copies, and
 * picks a table of them.
 */
#include "placement_rows.h"

#include "placement_rows_avx2.h"

namespace inkband::frontend::detail {

namespace {
#include "placement_rows.inc"
} // namespace

const RowKernels portableRows = {filterAcrossRow, filterAcrossVaryingRow, sumDownRow};

const RowKernels &rowKernels() {
    // Chosen on the first call, then kept.
    static const RowKernels &chosen = avx2Rows() != nullptr ? *avx2Rows() : portableRows;
    return chosen;
}

} // namespace inkband::frontend::detail
