// Small helpers that spell printer streams byte by byte for the tests.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace inkband::testing {

using Bytes = std::vector<uint8_t>;

inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

// Spells ESC ( letter, a 16-bit length with the low byte first, then the parameters: 300 parameter
// bytes give the length bytes 2C 01. The length must stay below 65536.
inline Bytes command(char letter, const Bytes &params) {
    Bytes out{0x1B, 0x28, static_cast<uint8_t>(letter), static_cast<uint8_t>(params.size() & 0xFF),
              static_cast<uint8_t>(params.size() >> 8)};
    out.insert(out.end(), params.begin(), params.end());
    return out;
}

inline Bytes pageStart() { return command('b', {0x01}); }
inline Bytes header(uint8_t height = 8) { return cat({command('I', {0x01}), command('J', {height})}); }
inline Bytes page(uint8_t height = 8) { return cat({pageStart(), header(height)}); }
inline Bytes planeSet(const Bytes &letters) { return command('L', letters); }
inline Bytes planeSet(const std::string &letters) { return planeSet(Bytes(letters.begin(), letters.end())); }
// The second three letters are C, M and Y with the top bit set: 0x43 becomes 0xC3.
inline Bytes sixPlanes() { return planeSet(Bytes{'C', 'M', 'Y', 0xC3, 0xCD, 0xD9}); }
// The count goes high byte first, unlike the length field. The mask keeps bit 15 clear, so 32767
// (7F FF) is the largest count it can spell.
inline Bytes skip(int count) {
    return command('e', {static_cast<uint8_t>((count >> 8) & 0x7F), static_cast<uint8_t>(count & 0xFF)});
}
inline Bytes formFeed() { return {0x0C}; }

// Band data from records given as whole byte strings (each ending in 0x80).
inline Bytes band(std::initializer_list<Bytes> records) { return command('F', cat(records)); }
// A band of `count` records, all "80" but the ones given: {line, record}.
inline Bytes bandWith(int count, std::initializer_list<std::pair<int, Bytes>> inked) {
    Bytes payload;
    for (int line = 0; line < count; ++line) {
        bool found = false;
        // Entries for a line outside the band are dropped, and two entries for one line add two
        // records.
        for (const auto &entry : inked) {
            if (entry.first == line) {
                payload.insert(payload.end(), entry.second.begin(), entry.second.end());
                found = true;
            }
        }
        if (!found) {
            payload.push_back(0x80);
        }
    }
    return command('F', payload);
}
// A command with no payload at all, unlike bandWith(8, {}), which sends eight terminators.
inline Bytes emptyBand() { return command('F', {}); }

} // namespace inkband::testing
