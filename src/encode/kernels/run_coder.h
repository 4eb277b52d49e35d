// The run coder over masks, shared by every kernel unit: each unit includes
// it with its own Chunk policy and compiles it for its own instruction set.
// Everything here has internal linkage (an unnamed namespace), so that no
// unit's code can stand in for another's.
//
// A Chunk policy gives, for 64 bytes at p (p[0, 66) readable), two masks:
// bit i of `equal` is set when p[i] == p[i + 1], bit i of `triple` when
// p[i] == p[i + 1] == p[i + 2].  The coder walks the masks with
// count-trailing-zeros: the next run of three or more equal bytes is the
// next set bit of `triple`, the end of a run the next clear bit of `equal`.
//
// The codes are those of the plain coder (line_compression.h).  The line
// falls into stretches without three equal bytes in a row and the runs of
// three or more between them.  An open literal takes a stretch in blocks of
// up to 128 bytes; a pair only stays out of it when it would start at the
// literal's byte 126 or 127, and then opens the next literal.  Outside a
// literal a pair is a repeat of two, and a single byte opens a literal.
//
// The spilling coder gives the same codes, but writes every code of a window
// as its count byte and a whole block of Chunk::block source bytes behind it,
// whatever its length, and moves on by the code's length: no branch on the
// kind or length of a code.  It writes up to runSpill bytes past the end of
// its codes (line_kernels.h); the caller has that room and drops the bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace inkband {
namespace {

inline uint32_t lowestBit(uint64_t mask) noexcept { return static_cast<uint32_t>(__builtin_ctzll(mask)); }

// Copies k bytes (k >= 1), reading and writing exactly k bytes; short
// copies without a library call.
inline void copyLiteral(uint8_t *to, const uint8_t *from, uint32_t k) noexcept {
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

// Copies the `width` bytes at `from`.
template <uint32_t width>
inline void copyBlock(uint8_t *to, const uint8_t *from) noexcept {
    std::memcpy(to, from, width);
}

// Writes the `copied` bytes at `from` (at least 1) at `to` in the Chunk's
// blocks, the last one ending with them: writes up to Chunk::block - 1
// bytes past them, and reads from[0, Chunk::block) and from[0, copied).
template <class Chunk>
inline void copySpilling(uint8_t *to, const uint8_t *from, uint32_t copied) noexcept {
    constexpr uint32_t width = Chunk::block;
    Chunk::copyBlock(to, from);
    if (copied > width) [[unlikely]] {
        for (uint32_t k = width; k + width < copied; k += width) Chunk::copyBlock(to + k, from + k);
        Chunk::copyBlock(to + copied - width, from + copied - width);
    }
}

// Copies k bytes (k <= 96) into a buffer, reading and writing only those
// bytes, without a library call.
inline void copyShort(uint8_t *to, const uint8_t *from, uint32_t k) noexcept {
    if (k < 32) {
        if (k != 0) copyLiteral(to, from, k);
        return;
    }
    for (uint32_t i = 0; i + 32 < k; i += 32) copyBlock<32>(to + i, from + i);
    copyBlock<32>(to + k - 32, from + k - 32);
}

// Clears the bits of the masks for positions past the last of `left` bytes.
inline void cutMasks(uint32_t left, uint64_t &equal, uint64_t &triple) noexcept {
    equal &= left >= 65 ? ~uint64_t{0} : (uint64_t{1} << (left - 1)) - 1;
    triple &= left >= 66 ? ~uint64_t{0} : left <= 2 ? 0 : (uint64_t{1} << (left - 2)) - 1;
}

// The masks of the line's last n - at bytes (1 to 65 of them), cut at the
// line's end: from the Chunk's masked loads where it has them, else from the
// masks of the line's last 66 bytes moved to `at`, or for a line shorter
// than that from a padded copy.
template <class Chunk>
inline void tailMasks(const uint8_t *in, uint32_t at, uint32_t n, uint64_t &equal, uint64_t &triple) noexcept {
    const uint32_t left = n - at;
    if constexpr (Chunk::maskedLoads) {
        Chunk::maskedMasks(in + at, left, equal, triple);
    } else if (left <= 2) {
        equal = left == 2 && in[at] == in[at + 1] ? 1 : 0;
        triple = 0;
        return;
    } else if (n >= 66) {
        const uint32_t from = n - 66;
        Chunk::masks(in + from, equal, triple);
        equal >>= at - from;
        triple >>= at - from;
        // The pair at n - 2 lies past the 64 positions those masks cover.
        equal |= uint64_t{in[n - 2] == in[n - 1]} << (left - 2);
    } else {
        alignas(64) uint8_t padded[128] = {};
        std::memcpy(padded, in + at, left);
        Chunk::masks(padded, equal, triple);
    }
    cutMasks(left, equal, triple);
}

// The masks of the 64 bytes at `base`, kept while the coder is inside them.
// Bits for positions at or past the line's end are clear: no pair starts at
// byte n - 1, no triple at n - 2 or n - 1.
template <class Chunk>
struct MaskCursor {
    const uint8_t *in;
    uint32_t n;
    uint32_t base = 0xFFFFFFFFu;
    uint64_t equal = 0;
    uint64_t triple = 0;

    void load(uint32_t at) noexcept {
        base = at;
        if (at + 66 <= n) {
            Chunk::masks(in + at, equal, triple);
            return;
        }
        tailMasks<Chunk>(in, at, n, equal, triple);
    }

    // The first i >= p where three equal bytes start, or n.
    uint32_t nextTriple(uint32_t p) noexcept {
        uint32_t at = p & ~63u;
        if (at != base) load(at);
        uint64_t mask = triple & (~uint64_t{0} << (p - at));
        while (mask == 0) {
            at += 64;
            if (at >= n) return n;
            load(at);
            mask = triple;
        }
        return at + lowestBit(mask);
    }

    // The last byte of the run of equal bytes that holds byte p.
    uint32_t runLast(uint32_t p) noexcept {
        uint32_t at = p & ~63u;
        if (at != base) load(at);
        uint64_t mask = ~equal & (~uint64_t{0} << (p - at));
        while (mask == 0) { // byte n - 1 always ends a run, so this stops
            at += 64;
            load(at);
            mask = ~equal;
        }
        return at + lowestBit(mask);
    }
};

// Codes, from the masks of the 64 bytes at p (p + 66 <= n), every code that
// starts and ends in them but the last; returns where that last code starts
// (p when only one starts in them).  p is the start of a code, and no literal
// is open.  Inside 64 bytes no literal fills up and no run passes 128, so
// the codes follow from the masks alone: runs start at a triple without one
// in front of it; a stretch starts behind a run (or at p) with its leading
// pairs, and one literal takes the rest of it.  Every code then writes its
// count byte and its first byte; a literal goes on with the rest of its bytes.
//
// With `tail`, the window holds the line's last n - p <= 65 bytes, with the
// masks cut at the line's end (tailMasks), and when the end
// lies inside the window it counts as the start of one more code, so that
// every code up to the end is written and n is returned.
//
// The spilling emissions write every code as its count byte and blocks of
// Chunk::block bytes (copySpilling); near the line's end, a code whose
// block would read past it is copied exactly.
enum Emission { emitExact, emitSpilling, emitSpillingNearEnd };

// Where the codes of a window start (bit i: byte p + i), and which of them
// are literals.
struct WindowStarts {
    uint64_t starts;
    uint64_t literalStarts;
};

template <class Chunk, bool tail>
inline WindowStarts windowStarts(const uint8_t *in, uint32_t p, uint32_t n) noexcept {
    uint64_t equal, triple;
    if constexpr (tail) {
        tailMasks<Chunk>(in, p, n, equal, triple);
    } else {
        Chunk::masks(in + p, equal, triple);
    }
    const uint64_t inRun = triple | triple << 1 | triple << 2;
    const uint64_t runStarts = triple & ~(triple << 1);
    const uint64_t stretch = ~inRun;
    uint64_t candidates = stretch & (inRun << 1 | 1);
    // Most stretches start without a pair: the first step alone settles them.
    uint64_t pairStarts = candidates & equal;
    uint64_t literalStarts = candidates & ~equal;
    candidates = pairStarts << 2 & stretch;
    while (candidates != 0) [[unlikely]] {
        const uint64_t pairs = candidates & equal;
        literalStarts |= candidates & ~equal;
        pairStarts |= pairs;
        candidates = pairs << 2 & stretch;
    }
    uint64_t starts = runStarts | pairStarts | literalStarts;
    if constexpr (tail) {
        const uint32_t left = n - p;
        if (left < 64) starts = (starts & ((uint64_t{1} << left) - 1)) | uint64_t{1} << left;
    }
    return {starts, literalStarts};
}

// Writes the codes of a window at p but its last (`left`: the bytes of the
// window, n - p in a tail window, else 64); returns where the last starts.
// With emitSpilling, in[p, p + 62 + Chunk::block) is readable.
template <class Chunk, bool write, Emission emit>
inline uint32_t emitCodes(uint8_t *out, uint32_t &o, const uint8_t *in, uint32_t p, uint32_t n, uint32_t left,
                          WindowStarts codes) noexcept {
    uint64_t starts = codes.starts;
    const uint64_t literalStarts = codes.literalStarts;
    if constexpr (emit != emitExact && Chunk::emitsWindows) {
        // All codes at once, where there are enough of them to pay for it.
        if (__builtin_popcountll(starts) > Chunk::fewCodes) {
            o += Chunk::emitWindow(out + o, in + p, left, starts, literalStarts);
            return p + 63 - static_cast<uint32_t>(__builtin_clzll(starts));
        }
    }
    uint32_t at = lowestBit(starts); // 0
    starts &= starts - 1;
    if constexpr (emit != emitExact) {
        // A literal copies its length and counts length - 1, a repeat copies
        // one byte and counts 1 - length: selected by masks, not branches.
        // The code's bit of ~literalStarts moved to the sign bit gives all
        // ones for a repeat, 0 for a literal.
        const uint64_t repeatStarts = ~literalStarts;
        const uint8_t *from = in + p;
        uint8_t *to = out + o;
        uint64_t here = at;
        while (starts != 0) {
            const uint64_t next = lowestBit(starts);
            starts &= starts - 1;
            const uint64_t more = next - here - 1;
            const uint64_t repeat = static_cast<uint64_t>(static_cast<int64_t>(repeatStarts << (63 - here)) >> 63);
            const uint64_t copiedMore = more & ~repeat;
            *to = static_cast<uint8_t>((more ^ repeat) - repeat);
            if (emit == emitSpillingNearEnd && p + here + Chunk::block > n) {
                copyLiteral(to + 1, from + here, static_cast<uint32_t>(copiedMore) + 1);
            } else if (copiedMore >= Chunk::block) [[unlikely]] {
                copySpilling<Chunk>(to + 1, from + here, static_cast<uint32_t>(copiedMore) + 1);
            } else {
                Chunk::copyBlock(to + 1, from + here);
            }
            to += copiedMore + 2;
            here = next;
        }
        o = static_cast<uint32_t>(to - out);
        return p + static_cast<uint32_t>(here);
    }
    while (starts != 0) {
        const uint32_t next = lowestBit(starts);
        starts &= starts - 1;
        const uint32_t length = next - at;
        const bool literal = ((literalStarts >> at) & 1) != 0;
        const uint32_t copied = literal ? length : 1;
        if constexpr (write) {
            out[o] = static_cast<uint8_t>(literal ? length - 1 : 1 - length);
            out[o + 1] = in[p + at];
            if (copied > 1) Chunk::copyCode(out + o + 2, in + p + at + 1, copied - 1);
        }
        o += 1 + copied;
        at = next;
    }
    return p + at;
}


template <class Chunk, bool write, bool tail, Emission emit = emitExact>
inline uint32_t codeWindow(uint8_t *out, uint32_t &o, const uint8_t *in, uint32_t p, uint32_t n) noexcept {
    return emitCodes<Chunk, write, emit>(out, o, in, p, n, tail ? n - p : 64, windowStarts<Chunk, tail>(in, p, n));
}

// The spilling coder's windows from p (a code start, no literal open) on, as
// long as each leaves more than its one code: the starts of the next window
// (at the last code of this one) are found before this one's codes are
// written, so that finding them does not wait for the writing.  Returns
// where the last window's only code starts, or n.
template <class Chunk>
inline uint32_t codeWindowsAhead(uint8_t *out, uint32_t &o, const uint8_t *in, uint32_t p, uint32_t n) noexcept {
    const auto startsAt = [&](uint32_t at) noexcept {
        return at + 66 <= n ? windowStarts<Chunk, false>(in, at, n) : windowStarts<Chunk, true>(in, at, n);
    };
    WindowStarts codes = startsAt(p);
    for (;;) {
        const uint32_t last = p + 63 - static_cast<uint32_t>(__builtin_clzll(codes.starts));
        if (last == p) return p;
        const bool more = last < n;
        WindowStarts next{};
        if (more) next = startsAt(last);
        if (p + 62 + Chunk::block <= n) {
            emitCodes<Chunk, true, emitSpilling>(out, o, in, p, n, 64, codes);
        } else {
            emitCodes<Chunk, true, emitSpillingNearEnd>(out, o, in, p, n, p + 66 <= n ? 64 : n - p, codes);
        }
        p = last;
        if (!more) return n;
        codes = next;
    }
}

// Whether a short line (2 <= n <= 64) has two equal bytes side by side,
// eight pairs at a time in a word: a byte of a ^ b is zero where in[i] ==
// in[i + 1].  Reads only in[0, n).
inline bool hasEqualNeighbours(const uint8_t *in, uint32_t n) noexcept {
    if (n < 9) {
        for (uint32_t i = 0; i + 1 < n; ++i) {
            if (in[i] == in[i + 1]) return true;
        }
        return false;
    }
    constexpr uint64_t ones = 0x0101010101010101u;
    uint64_t zeroBytes = 0;
    // Words at 0, 8, ... and the last one at n - 9, so the pairs 0 to n - 2.
    for (uint32_t i = 0;; i += 8) {
        const uint32_t at = i + 9 <= n ? i : n - 9;
        uint64_t a, b;
        std::memcpy(&a, in + at, 8);
        std::memcpy(&b, in + at + 1, 8);
        const uint64_t x = a ^ b;
        zeroBytes |= (x - ones) & ~x & (ones << 7);
        if (at == n - 9) break;
    }
    return zeroBytes != 0;
}

// The run coder.  `held` is the number of bytes in the open literal, 0 when
// none is open; `countAt` is the position of its count byte.  With `spill`
// (and `write`), the spilling coder.
template <class Chunk, bool write, bool spill = false>
uint32_t codeRunsMasked(uint8_t *out, const uint8_t *in, uint32_t n) noexcept {
    constexpr uint32_t literalLimit = 128;  // bytes in one literal
    constexpr uint32_t repeatLimit = 128;   // bytes one repeat stands for
    constexpr uint32_t pairJoinLimit = 125; // a pair joins an open literal holding at most this many
    if (n - 1 < 64 && !hasEqualNeighbours(in, n)) {
        // A short line without two equal bytes side by side is one literal:
        // cheaper told apart by words than by a window's masks.
        if constexpr (write) {
            out[0] = static_cast<uint8_t>(n - 1);
            copyLiteral(out + 1, in, n);
        }
        return n + 1;
    }
    MaskCursor<Chunk> masks{in, n};
    uint32_t o = 0;
    uint32_t p = 0;
    uint32_t held = 0;
    uint32_t countAt = 0;
    // Copies in[p, p + k) to `to` (k <= 128): the spilling coder in blocks
    // where it may read a whole block.
    const auto copyBytes = [&](uint8_t *to, uint32_t k) noexcept {
        if (spill && p + Chunk::block <= n) {
            copySpilling<Chunk>(to, in + p, k);
        } else {
            copyLiteral(to, in + p, k);
        }
    };
    // Appends in[p, p + k) to the open literal (held + k <= 128).
    const auto extend = [&](uint32_t k) noexcept {
        if constexpr (write) copyBytes(out + o, k);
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
    // Codes the run of equal bytes p to last (three or more): repeats of
    // 128 and the rest, where a rest of one byte opens a literal.
    const auto codeRun = [&](uint32_t last) noexcept {
        const uint8_t value = in[p];
        uint32_t length = last + 1 - p;
        p = last + 1;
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
        if constexpr (write) {
            out[o] = static_cast<uint8_t>(length >= 2 ? 1 - length : 0);
            out[o + 1] = value;
        }
        if (length == 1) {
            countAt = o;
            held = 1;
        }
        o += 2;
    };
    while (p < n) {
        if (held == 0) {
            uint32_t at = 0;
            if constexpr (spill) {
                at = codeWindowsAhead<Chunk>(out, o, in, p, n);
            } else {
                at = p + 66 <= n ? codeWindow<Chunk, write, false>(out, o, in, p, n)
                                 : codeWindow<Chunk, write, true>(out, o, in, p, n);
            }
            if (at != p) {
                p = at;
                continue;
            }
            if (in[p] == in[p + 1] && p + 2 < n && in[p + 1] == in[p + 2]) {
                // A run that fills the window: the rest of it by the run scan.
                codeRun(p + 63 + static_cast<uint32_t>(Chunk::runLength(in + p + 64, n - p - 64, in[p])));
                continue;
            }
        }
        // The stretch [p, r) before the next run of three or more.
        const uint32_t r = masks.nextTriple(p);
        if (held == 0 && r - p < literalLimit) [[likely]] {
            // The usual stretch: no literal is open and none can fill up,
            // so its leading pairs are repeats and one literal takes the rest.
            while (p + 1 < r && in[p] == in[p + 1]) {
                if constexpr (write) {
                    out[o] = 0xFF;
                    out[o + 1] = in[p];
                }
                o += 2;
                p += 2;
            }
            if (p < r) {
                const uint32_t k = r - p;
                if constexpr (write) {
                    out[o] = static_cast<uint8_t>(k - 1);
                    copyBytes(out + o + 1, k);
                }
                o += k + 1;
                p = r;
                held = k;
            }
        }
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
        codeRun(masks.runLast(p + 2));
    }
    return o;
}

// A unit's coder as its kernel table holds it: the coder, the sizing pass,
// and the spilling coder.
template <class Chunk>
struct RunCoder {
    static uint32_t encodeRuns(uint8_t *out, const uint8_t *in, uint32_t n) noexcept {
        return codeRunsMasked<Chunk, true>(out, in, n);
    }
    static uint32_t sizeRuns(const uint8_t *in, uint32_t n) noexcept {
        return codeRunsMasked<Chunk, false>(nullptr, in, n);
    }
    static uint32_t encodeRunsSpilling(uint8_t *out, const uint8_t *in, uint32_t n) noexcept {
        return codeRunsMasked<Chunk, true, true>(out, in, n);
    }
};

} // namespace
} // namespace inkband
