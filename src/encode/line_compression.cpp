// Line compression.
//
// The run coder moves through a line in two kinds of stretches: bytes that
// differ from their successor (each a run of one, which only ever extends a
// literal) and runs of two or more.  The first pair of equal neighbours and
// the length of a run are found by the byte scans, 16 or 8 bytes at a time,
// and literal bytes are copied in blocks.  The same coder, with writing
// switched off, sizes a record.
#include "encode/line_compression.h"

#include <cstddef>
#include <cstring>

#include "encode/byte_scan.h"

namespace inkband {

namespace {

constexpr uint32_t literalLimit = 128; // bytes in one literal
constexpr uint32_t repeatLimit = 128;  // bytes one repeat stands for
constexpr uint32_t pairJoinLimit = 125; // a pair joins an open literal holding at most this many
constexpr uint8_t recordEnd = 0x80;

template <bool write>
uint32_t codeLeadingBlank(uint8_t *out, int16_t n) noexcept {
    uint32_t o = 0;
    int32_t left = n;
    for (; left > static_cast<int32_t>(repeatLimit); left -= static_cast<int32_t>(repeatLimit)) {
        if constexpr (write) {
            out[o] = 0x81;
            out[o + 1] = 0x00;
        }
        o += 2;
    }
    if constexpr (write) {
        out[o] = static_cast<uint8_t>(1 - left);
        out[o + 1] = 0x00;
    }
    return o + 2;
}

// The run coder.  `held` is the number of bytes in the open literal, 0 when
// none is open; `countAt` is the position of its count byte.
template <class Scans, bool write>
uint32_t codeRuns(uint8_t *out, const uint8_t *in, uint32_t n) noexcept {
    uint32_t o = 0;
    uint32_t p = 0;
    uint32_t held = 0;
    uint32_t countAt = 0;
    while (p < n) {
        // Bytes p to q - 1 each differ from their successor: runs of one.
        const uint32_t q = p + static_cast<uint32_t>(Scans::firstPair(in + p, n - p));
        while (p < q) {
            if (held == 0) countAt = o++;
            const uint32_t room = literalLimit - held;
            const uint32_t take = q - p < room ? q - p : room;
            if constexpr (write) std::memcpy(out + o, in + p, take);
            o += take;
            p += take;
            held += take;
            if constexpr (write) out[countAt] = static_cast<uint8_t>(held - 1);
            if (held == literalLimit) held = 0; // full: closed
        }
        if (p == n) break;

        // A run of two or more at p.
        const uint8_t value = in[p];
        uint32_t length = 2 + static_cast<uint32_t>(Scans::runLength(in + p + 2, n - p - 2, value));
        p += length;
        if (length == 2 && held != 0) {
            if (held <= pairJoinLimit) {
                if constexpr (write) {
                    out[o] = value;
                    out[o + 1] = value;
                    out[countAt] = static_cast<uint8_t>(held + 1);
                }
                o += 2;
                held += 2;
            } else {
                countAt = o;
                if constexpr (write) {
                    out[o] = 0x01;
                    out[o + 1] = value;
                    out[o + 2] = value;
                }
                o += 3;
                held = 2;
            }
            continue;
        }
        held = 0;
        if (length > repeatLimit) [[unlikely]] {
            const uint32_t whole = ((length - repeatLimit - 1) >> 7) + 1;
            if constexpr (write) {
                for (uint32_t r = 0; r < whole; ++r) {
                    out[o + 2 * r] = 0x81;
                    out[o + 2 * r + 1] = value;
                }
            }
            o += 2 * whole;
            length -= whole * repeatLimit;
        }
        if (length >= 2) {
            if constexpr (write) {
                out[o] = static_cast<uint8_t>(1 - length);
                out[o + 1] = value;
            }
            o += 2;
        } else {
            countAt = o;
            if constexpr (write) {
                out[o] = 0x00;
                out[o + 1] = value;
            }
            o += 2;
            held = 1;
        }
    }
    return o;
}

template <bool write>
uint32_t codeRecord(const LineState &state, uint8_t *out, const uint8_t *lineBytes) noexcept {
    if (state.blank == 1) {
        if constexpr (write) out[0] = recordEnd;
        return 1;
    }
    uint32_t leading = 0;
    if (state.firstByte != 0) leading = codeLeadingBlank<write>(out, static_cast<int16_t>(state.firstByte));
    const auto n = static_cast<uint16_t>(state.lastByte - state.firstByte + 1);
    uint8_t *runsOut = nullptr; // no pointer arithmetic on the sizing pass's null output
    if constexpr (write) runsOut = out + leading;
    const uint32_t runs = codeRuns<byteScan::FastScans, write>(runsOut, lineBytes + state.firstByte, n);
    const auto coded = static_cast<uint16_t>(leading + runs);
    if constexpr (write) out[coded] = recordEnd;
    return uint32_t{coded} + 1;
}

} // namespace

uint16_t encodeLeadingBlank(uint8_t *out, int16_t n) noexcept {
    return static_cast<uint16_t>(codeLeadingBlank<true>(out, n));
}

uint16_t encodeRuns(uint8_t *out, const uint8_t *in, uint16_t n) noexcept {
    return static_cast<uint16_t>(codeRuns<byteScan::FastScans, true>(out, in, n));
}

uint16_t encodeRunsPortable(uint8_t *out, const uint8_t *in, uint16_t n) noexcept {
    return static_cast<uint16_t>(codeRuns<byteScan::WordScans, true>(out, in, n));
}

int32_t lineRecordSize(const LineState &state, const uint8_t *lineBytes) noexcept {
    return static_cast<int32_t>(codeRecord<false>(state, nullptr, lineBytes));
}

void writeLineRecord(const LineState &state, BlockNode &block, const uint8_t *lineBytes) noexcept {
    const uint32_t length = codeRecord<true>(state, block.cur, lineBytes);
    block.cur += length;
    uint8_t *field = block.start + 3;
    const auto total = static_cast<uint16_t>((field[0] | (field[1] << 8)) + length);
    field[0] = static_cast<uint8_t>(total & 0xFF);
    field[1] = static_cast<uint8_t>(total >> 8);
}

} // namespace inkband
