// The six-plane split's remap of the input levels onto the two sets of output
// values, read by the split (encode/six_plane_split.h) and by the vector
// kernels' nibble tables (split_nibbles.h).
#pragma once

#include <cstdint>

namespace inkband {

// Output pixel value for each input level (0 to 7).
//                                     v:  0     1     2     3     4     5     6     7
inline constexpr uint8_t firstSetRemap[8] = {0x00, 0x01, 0x03, 0x05, 0x07, 0x09, 0x0B, 0x0C};
inline constexpr uint8_t secondSetRemap[8] = {0x00, 0x02, 0x04, 0x06, 0x08, 0x0A, 0x0B, 0x0D};

// Input pixel values at or above this count as level 0, in all six planes.
inline constexpr uint8_t splitLevelLimit = 8;

} // namespace inkband
