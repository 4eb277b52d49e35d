/* The one-page job both install consumers run: a 64-pixel, 1-bit, one-plane
 * page of 20 lines with a bar on lines 3 to 12 and nothing below. */
#ifndef INKBAND_INSTALL_PAGE_JOB_H
#define INKBAND_INSTALL_PAGE_JOB_H

#include <inkband/inkband.h>
#include <string.h>

enum { pageWidth = 64, pageLines = 20 };

/* The job block of the one-plane 1-bit configuration. */
static inline JobParams pageJobParams(void) {
    JobParams params;
    memset(&params, 0, sizeof params);
    params.selectCode = 0;
    params.levelSelect = 15;
    params.planeSelect = 2;
    params.layoutSelect = 2;
    params.lineWidth = pageWidth;
    return params;
}

/* The 8 bytes of line y. */
static inline void pageJobLine(int y, uint8_t bytes[pageWidth / 8]) {
    memset(bytes, 0, pageWidth / 8);
    if (y >= 3 && y <= 12) {
        bytes[2] = 0x0F;
        bytes[3] = 0xFF;
        bytes[4] = (uint8_t)(0x11 * y);
    }
}

#endif
