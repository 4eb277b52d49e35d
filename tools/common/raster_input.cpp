/*
 * Recognises raster streams by their first four bytes, in memory or read from a file into the same
 * check, and picks the formats sentence at compile time.
 */
#include "raster_input.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>

namespace inkband::frontend {

bool isRasterStream(const Bytes &bytes) {
    // Each sync word is listed in both byte orders, so streams from big- and little-endian writers
    // match.
    static const char *const syncWords[] = {"RaSt", "tSaR", "RaS2", "2SaR", "RaS3", "3SaR"};
    if (bytes.size() < 4) {
        return false;
    }
    for (const char *word : syncWords) {
        if (std::memcmp(bytes.data(), word, 4) == 0) {
            return true;
        }
    }
    return false;
}

std::string documentFormatsRead() {
#ifdef INKBAND_HAVE_CUPS_RASTER
    return "Reads PDF and PostScript (through Ghostscript), UTF-8 text (through paps), JPEG, PNG, TIFF,\n"
           "PNM/PAM and CUPS, PWG and Apple raster.";
#else
    return "Reads JPEG, PNG, TIFF and PNM/PAM; built without raster input (libcups), so not PDF,\n"
           "PostScript, text or CUPS, PWG and Apple raster.";
#endif
}

bool fileIsRasterStream(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    Bytes head(4, 0);
    // A file shorter than four bytes fails this read too, so it counts as no raster.
    if (!file.read(reinterpret_cast<char *>(head.data()), 4)) {
        return false;
    }
    return isRasterStream(head);
}

} // namespace inkband::frontend
