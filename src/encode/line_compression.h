// Line compression: the line record of one plane's line, appended to a band
// block.
//
// A line record is a sequence of codes, each starting with a count byte k:
//   0x00 to 0x7F  a literal: the next k + 1 bytes are line bytes
//   0x81 to 0xFF  a repeat: the next byte stands for 257 - k equal bytes
//   0x80          the end of the record
// It holds a code for the firstByte zero bytes in front of the ink, the run
// code of bytes firstByte to lastByte, and 0x80.  A blank line is 0x80 alone.
// A band block starts with 1B 28 46 and the 16-bit little-endian length of
// the records behind it.
#pragma once

#include <cstdint>

#include "core/line_state.h"

namespace inkband {

// The code that ends a line record; alone, it is the record of a blank line.
inline constexpr uint8_t lineRecordEnd = 0x80;

// Writes the code for n zero bytes (n >= 1): a literal of one zero byte for
// n = 1, else repeats of at most 128.  Returns 2 * ceil(n / 128).
uint16_t encodeLeadingBlank(uint8_t *out, int16_t n) noexcept;

// Writes the run code of in[0, n) at out, which does not overlap the input,
// and returns its length: at most n + ceil(n / 126) bytes.  Runs of three or
// more equal bytes become repeats; a pair becomes a repeat unless a literal
// with room is open; a literal holds at most 128 bytes.
uint16_t encodeRuns(uint8_t *out, const uint8_t *in, uint16_t n) noexcept;

// encodeRuns on the portable word scans, whatever the target has.
uint16_t encodeRunsPortable(uint8_t *out, const uint8_t *in, uint16_t n) noexcept;

// The largest record of a line with inked bytes, where lineBytes bytes make
// up the line up to its last inked byte: the run code's growth of one byte
// per 126, one byte of the leading-blank code, and the terminator.
constexpr int32_t lineRecordBound(int32_t lineBytes) noexcept {
    return lineBytes + (lineBytes + 125) / 126 + 2;
}

// The exact number of bytes writeLineRecord appends for this line state and
// these line bytes (1 for a blank line), found without writing.
int32_t lineRecordSize(const LineState &state, const uint8_t *lineBytes) noexcept;

// Writes the line's record at `out` and returns its length.  The caller has
// made room (lineRecordSize, or lineRecordBound of the line's bytes).
int32_t writeLineRecord(const LineState &state, const uint8_t *lineBytes, uint8_t *out) noexcept;

// The same record, where `room` bytes at `out` may be written (at least the
// record's length): with room for the line's lineRecordBound and the run
// coder's spill, a faster coder that writes bytes of no meaning behind the
// record, below out + room.
int32_t writeLineRecord(const LineState &state, const uint8_t *lineBytes, uint8_t *out, int64_t room) noexcept;

} // namespace inkband
