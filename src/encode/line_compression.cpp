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

// Copies k bytes (k >= 1) without a library call for the short copies that
// text lines are made of; reads and writes exactly k bytes.
inline void copyBytes(uint8_t *to, const uint8_t *from, uint32_t k) noexcept {
    if (k >= 16) {
        std::memcpy(to, from, k);
    } else if (k >= 8) {
        uint64_t head, tail;
        std::memcpy(&head, from, 8);
        std::memcpy(&tail, from + k - 8, 8);
        std::memcpy(to, &head, 8);
        std::memcpy(to + k - 8, &tail, 8);
    } else if (k >= 4) {
        uint32_t head, tail;
        std::memcpy(&head, from, 4);
        std::memcpy(&tail, from + k - 4, 4);
        std::memcpy(to, &head, 4);
        std::memcpy(to + k - 4, &tail, 4);
    } else {
        to[0] = from[0];
        to[k >> 1] = from[k >> 1];
        to[k - 1] = from[k - 1];
    }
}

// The run coder.  `held` is the number of bytes in the open literal, 0 when
// none is open; `countAt` is the position of its count byte.
//
// The line falls into stretches without three equal bytes in a row and the
// runs of three or more between them.  A stretch holds runs of one and two
// (pairs, never next to each other), which an open literal takes in whole
// up to its 128 bytes: a pair only stays out of it when it would start at
// the literal's byte 126 or 127, and then opens the next literal.  So a
// stretch goes into the literals in blocks of up to 128 bytes, and only the
// two bytes where a literal fills up are looked at one by one.  Outside a
// literal a pair is a repeat of two, and a single byte opens a literal.
template <class Scans, bool write>
uint32_t codeRuns(uint8_t *out, const uint8_t *in, uint32_t n) noexcept {
    uint32_t o = 0;
    uint32_t p = 0;
    uint32_t held = 0;
    uint32_t countAt = 0;
    // Appends in[p, p + k) to the open literal (held + k <= 128).
    const auto extend = [&](uint32_t k) noexcept {
        if constexpr (write) copyBytes(out + o, in + p, k);
        o += k;
        p += k;
        held += k;
        if constexpr (write) out[countAt] = static_cast<uint8_t>(held - 1);
    };
    // Opens a literal with the pair at p.
    const auto pairLiteral = [&]() noexcept {
        countAt = o;
        if constexpr (write) {
            out[o] = 0x01;
            out[o + 1] = in[p];
            out[o + 2] = in[p];
        }
        o += 3;
        p += 2;
        held = 2;
    };
    while (p < n) {
        // The stretch [p, r) before the next run of three or more.
        const uint32_t r = p + static_cast<uint32_t>(Scans::firstTriple(in + p, n - p));
        while (p < r) {
            if (held == 0) {
                if (p + 1 < r && in[p] == in[p + 1]) { // a pair outside a literal: a repeat
                    if constexpr (write) {
                        out[o] = 0xFF;
                        out[o + 1] = in[p];
                    }
                    o += 2;
                    p += 2;
                    continue;
                }
                countAt = o++; // a single byte opens a literal
            }
            const uint32_t full = p + (literalLimit - held); // where the literal would be full
            if (full > r) {
                extend(r - p); // the rest of the stretch fits; the literal stays open
                break;
            }
            if (held <= pairJoinLimit + 1 && in[full - 2] == in[full - 1]) {
                // A pair at the literal's byte 126: the literal closes before it.
                if (full - 2 > p) extend(full - 2 - p);
                pairLiteral();
                continue;
            }
            if (full < r && in[full - 1] == in[full]) {
                // A pair at the literal's byte 127.
                if (full - 1 > p) extend(full - 1 - p);
                pairLiteral();
                continue;
            }
            extend(full - p); // full: closed
            held = 0;
        }
        if (p == n) break;

        // A run of three or more at p.
        const uint8_t value = in[p];
        uint32_t length = 3 + static_cast<uint32_t>(Scans::runLength(in + p + 3, n - p - 3, value));
        p += length;
        held = 0;
        if (length > repeatLimit) [[unlikely]] {
            const uint32_t whole = ((length - repeatLimit - 1) >> 7) + 1;
            if constexpr (write) {
                for (uint32_t k = 0; k < whole; ++k) {
                    out[o + 2 * k] = 0x81;
                    out[o + 2 * k + 1] = value;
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
        if constexpr (write) out[0] = lineRecordEnd;
        return 1;
    }
    uint32_t leading = 0;
    if (state.firstByte != 0) leading = codeLeadingBlank<write>(out, static_cast<int16_t>(state.firstByte));
    const auto n = static_cast<uint16_t>(state.lastByte - state.firstByte + 1);
    uint8_t *runsOut = nullptr; // no pointer arithmetic on the sizing pass's null output
    if constexpr (write) runsOut = out + leading;
    const uint32_t runs = codeRuns<byteScan::FastScans, write>(runsOut, lineBytes + state.firstByte, n);
    const auto coded = static_cast<uint16_t>(leading + runs);
    if constexpr (write) out[coded] = lineRecordEnd;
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

int32_t writeLineRecord(const LineState &state, const uint8_t *lineBytes, uint8_t *out) noexcept {
    return static_cast<int32_t>(codeRecord<true>(state, out, lineBytes));
}

} // namespace inkband
