// The printer command stream: every byte sequence the library emits.  Every
// command but the form feed is ESC ( letter, a 16-bit little-endian count
// of parameter bytes, and the parameters.
#pragma once

#include <cstdint>

#include "core/job_context.h"

namespace inkband {

inline constexpr uint8_t pageCommand[6] = {0x1B, 0x28, 0x62, 0x01, 0x00, 0x01};      // ESC ( b: page start
inline constexpr int pageHeaderSize = 12;                                           // ESC ( I, then ESC ( J
inline constexpr uint8_t bandDataHeader[5] = {0x1B, 0x28, 0x46, 0x00, 0x00};        // ESC ( F, length 0
inline constexpr int bandHeaderSize = 5;
inline constexpr int skipCommandSize = 7;                                           // ESC ( e
inline constexpr int32_t maxSkipCount = 32767;                                      // bands one skip command carries
inline constexpr uint8_t formFeedByte = 0x0C;
inline constexpr int maxPlaneSetSize = 11;                                          // ESC ( L with six letters

// Plane-set codes: what the last ESC ( L announced on the page.
inline constexpr int16_t planeSetNone = 0;
inline constexpr int16_t planeSetBlack = 1; // the black plane alone
inline constexpr int16_t planeSetAll = 4;   // every plane of the layout

// The letters of the planes of a layout, in output plane order, as the
// plane-set command names them: C M Y, K, C M Y K, or C M Y and the second
// set C' M' Y' (the letters with bit 7 set).
struct PlaneLetters {
    uint8_t count;
    uint8_t letters[6];
};
[[nodiscard]] constexpr PlaneLetters planeLettersOf(int16_t planeMode) noexcept {
    switch (planeMode) {
    case planeModeThree: return {3, {'C', 'M', 'Y'}};
    case planeModeFour: return {4, {'C', 'M', 'Y', 'K'}};
    case planeModeSix: return {6, {'C', 'M', 'Y', 'C' | 0x80, 'M' | 0x80, 'Y' | 0x80}};
    default: return {1, {'K'}};
    }
}

// Writes ESC ( I 01 00 01 and ESC ( J 01 00 h, h the low byte of the band
// height; returns the bytes written (12).
int writePageHeader(uint8_t *out, int16_t bandHeight) noexcept;

// Writes the skip command for 1 .. 32767 bands: the count is big-endian.
int writeSkipCommand(uint8_t *out, int32_t bands) noexcept;

// Writes the plane-set command for a code and plane mode; returns its size.
int writePlaneSetCommand(uint8_t *out, int16_t code, int16_t planeMode) noexcept;

// Size of that command.
int planeSetCommandSize(int16_t code, int16_t planeMode) noexcept;

// The black plane of a layout (the plane of the letter K), or -1.
int blackPlaneOf(int16_t planeMode) noexcept;

} // namespace inkband
