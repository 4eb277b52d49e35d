// Command bytes, written straight into the context's command blocks: no
// template is patched in shared memory.
#include "output/command_stream.h"

#include <cstring>

namespace inkband {
namespace {

// Builds printer commands in the caller's buffer, which must have room for them, and returns their
// size so that a write position can be advanced. The size and the bytes of a plane-set command
// both come from lettersFor, so the space planned matches what is written.
PlaneLetters lettersFor(int16_t code, int16_t planeMode) noexcept {
    return code == planeSetBlack ? PlaneLetters{1, {'K'}} : planeLettersOf(planeMode);
}

} // namespace

int writePageHeader(uint8_t *out, int16_t bandHeight) noexcept {
    const uint8_t header[pageHeaderSize] = {0x1B, 0x28, 0x49, 0x01, 0x00, 0x01,
                                            0x1B, 0x28, 0x4A, 0x01, 0x00, static_cast<uint8_t>(bandHeight & 0xFF)};
    std::memcpy(out, header, sizeof header);
    return pageHeaderSize;
}

int writeSkipCommand(uint8_t *out, int32_t bands) noexcept {
    // 300 bands are 0x012C and go out as 0x01, 0x2C; the 0x7F mask leaves 15 bits, enough for
    // maxSkipCount.
    const uint8_t command[skipCommandSize] = {0x1B, 0x28, 0x65, 0x02, 0x00, static_cast<uint8_t>((bands >> 8) & 0x7F),
                                              static_cast<uint8_t>(bands & 0xFF)};
    std::memcpy(out, command, sizeof command);
    return skipCommandSize;
}

int planeSetCommandSize(int16_t code, int16_t planeMode) noexcept { return 5 + lettersFor(code, planeMode).count; }

int writePlaneSetCommand(uint8_t *out, int16_t code, int16_t planeMode) noexcept {
    const PlaneLetters set = lettersFor(code, planeMode);
    // For planeSetAll in planeModeFour the count bytes are 4 and 0, and four letters follow, 9
    // bytes in all.
    const uint8_t head[5] = {0x1B, 0x28, 0x4C, set.count, 0x00};
    std::memcpy(out, head, sizeof head);
    std::memcpy(out + 5, set.letters, set.count);
    return 5 + set.count;
}

int blackPlaneOf(int16_t planeMode) noexcept {
    switch (planeMode) {
    case planeModeOne: return 0;
    case planeModeFour: return 3;
    // No plane index equals -1, so in these layouts planeSetCodeWith gives planeSetAll for any
    // inked plane.
    default: return -1;
    }
}

} // namespace inkband
