// Line compression: the worked codes, decoding back to the line, the growth
// bound, the coder on both scan sets against the plain step-by-step coder,
// and the sizing pass against the bytes written.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "encode/kernels/line_kernels.h"
#include "encode/line_compression.h"
#include "output/page_blocks.h"
#include "plain_encoding.h"
#include "test_lines.h"

using namespace inkband;
using encodeTest::Bytes;
using encodeTest::hexBytes;

namespace {

Bytes counting(int from, int count) {
    Bytes bytes;
    for (int i = 0; i < count; ++i) bytes.push_back(static_cast<uint8_t>(from + i));
    return bytes;
}

Bytes operator+(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes repeated(int count, uint8_t value) { return Bytes(static_cast<size_t>(count), value); }

using Coder = uint32_t (*)(uint8_t *, const uint8_t *, uint32_t) noexcept;

struct CoderUnderTest {
    std::string name;
    Coder code;
    const LineKernels *kernels; // null: the library's choice
    uint32_t spill = 0;         // bytes it may write past its code
};

uint32_t chosenCoder(uint8_t *out, const uint8_t *in, uint32_t n) noexcept {
    return encodeRuns(out, in, static_cast<uint16_t>(n));
}

// The coder the library chooses, and both coders of every kernel level that
// runs here; each in a buffer of exactly the bound (and the spill), so that a
// sanitizer sees a write past it.
std::vector<CoderUnderTest> coderSet() {
    std::vector<CoderUnderTest> set{{"chosen", chosenCoder, nullptr}};
    for (int level = 0; level < kernelLevelCount; ++level) {
        if (const LineKernels *kernels = kernelsOf(static_cast<KernelLevel>(level))) {
            const std::string name = kernelLevelName(kernels->level);
            set.push_back({name, kernels->encodeRuns, kernels});
            set.push_back({name + " spilling", kernels->encodeRunsSpilling, kernels, runSpill});
        }
    }
    return set;
}

const std::vector<CoderUnderTest> coders = coderSet();

Bytes runCode(const CoderUnderTest &coder, const Bytes &in) {
    Bytes out(in.size() + (in.size() + 125) / 126 + coder.spill, 0xEE);
    const uint32_t n = coder.code(out.data(), in.data(), static_cast<uint32_t>(in.size()));
    out.resize(n);
    return out;
}

TEST(EncodeLeadingBlank, WorkedCases) {
    const struct {
        int16_t n;
        const char *code;
    } cases[] = {
        {1, "00 00"}, {2, "FF 00"}, {127, "82 00"}, {128, "81 00"}, {129, "81 00 00 00"},
        {256, "81 00 81 00"}, {257, "81 00 81 00 00 00"}, {300, "81 00 81 00 D5 00"},
    };
    for (const auto &c : cases) {
        Bytes out(8, 0xEE);
        const Bytes expected = hexBytes(c.code);
        ASSERT_EQ(encodeLeadingBlank(out.data(), c.n), expected.size()) << c.n;
        EXPECT_TRUE(encodeTest::sameBytes(out.data(), expected)) << c.n;
        EXPECT_EQ(out[expected.size()], 0xEE) << c.n;
    }
}

TEST(EncodeRuns, WorkedCases) {
    const struct {
        const char *name;
        Bytes in;
        Bytes code;
    } cases[] = {
        {"mixed", hexBytes("01 01 01 02 03 04 04 04 04 04 04"), hexBytes("FE 01 01 02 03 FB 04")},
        {"one byte", hexBytes("05"), hexBytes("00 05")},
        {"a pair", hexBytes("05 05"), hexBytes("FF 05")},
        {"two pairs", hexBytes("05 05 06 06"), hexBytes("FF 05 FF 06")},
        {"pair joins literal", hexBytes("01 02 02"), hexBytes("02 01 02 02")},
        {"literal goes on", hexBytes("01 02 02 03"), hexBytes("03 01 02 02 03")},
        {"literal then repeat", hexBytes("09 07 07 07 07 07 07"), hexBytes("00 09 FB 07")},
        {"300 zeros", repeated(300, 0x00), hexBytes("81 00 81 00 D5 00")},
        {"129 AA", repeated(129, 0xAA), hexBytes("81 AA 00 AA")},
        {"257 AA", repeated(257, 0xAA), hexBytes("81 AA 81 AA 00 AA")},
        {"129 AA then BB", repeated(129, 0xAA) + hexBytes("BB"), hexBytes("81 AA 01 AA BB")},
        {"130 different", counting(0, 130), Bytes{0x7F} + counting(0, 128) + hexBytes("01 80 81")},
        {"125 different, a pair", counting(1, 125) + hexBytes("00 00"), Bytes{0x7E} + counting(1, 125) + hexBytes("00 00")},
        {"126 different, a pair", counting(1, 126) + hexBytes("00 00"), Bytes{0x7D} + counting(1, 126) + hexBytes("01 00 00")},
        {"128 different, a pair", counting(1, 128) + hexBytes("00 00"), Bytes{0x7F} + counting(1, 128) + hexBytes("FF 00")},
        {"empty", Bytes{}, Bytes{}},
    };
    for (const CoderUnderTest &coder : coders) {
        for (const auto &c : cases) {
            EXPECT_TRUE(encodeTest::sameBytes(runCode(coder, c.in), c.code)) << coder.name << ": " << c.name;
        }
    }
}

// Lines built to sit on the coder's limits: runs of lengths around 1 to 3
// and 128, literals of 124 to 129 bytes followed by pairs and triples.
std::vector<Bytes> adversarialLines(encodeTest::LineMaker &maker) {
    std::vector<Bytes> lines;
    const int runLengths[] = {1, 2, 3, 4, 127, 128, 129, 130, 255, 256, 257, 258, 385};
    for (int a : runLengths) {
        for (int b : runLengths) {
            lines.push_back(repeated(a, 0x11) + repeated(b, 0x22) + hexBytes("33") + repeated(a, 0x44));
        }
    }
    for (int literal = 120; literal <= 130; ++literal) {
        for (int tail : {1, 2, 3}) {
            Bytes line = counting(1, literal);
            for (int pairs = 0; pairs < 4; ++pairs) line = line + repeated(tail, static_cast<uint8_t>(0xF0 + pairs));
            lines.push_back(line);
            lines.push_back(line + counting(0x40, 130));
        }
    }
    // Pairs and singles alternating, so literals keep taking pairs in.
    for (int round = 0; round < 200; ++round) {
        Bytes line;
        while (line.size() < 600) {
            const uint8_t v = static_cast<uint8_t>(line.empty() ? 1 : line.back() + 1);
            line = line + repeated(1 + maker.below(2), v);
        }
        lines.push_back(line);
    }
    return lines;
}

std::vector<Bytes> randomLines(encodeTest::LineMaker &maker) {
    std::vector<Bytes> lines;
    for (encodeTest::Texture texture : encodeTest::allTextures) {
        for (int round = 0; round < 300; ++round) {
            lines.push_back(maker.line(texture, static_cast<size_t>(maker.below(round < 150 ? 300 : 6000))));
        }
        // Every length on both sides of where short lines are coded a byte
        // at a time, and of where the spilling coder's windows stop reading
        // whole blocks before the line's end.
        for (size_t length = 1; length <= 160; ++length) {
            for (int round = 0; round < 4; ++round) lines.push_back(maker.line(texture, length));
        }
    }
    return lines;
}

// Decoding the code gives back the line; the code stays within the growth
// bound; every coder agrees with the plain one, and its sizing pass with it.
TEST(EncodeRuns, DecodesBackWithinTheBoundAndAgreesWithThePlainCoder) {
    encodeTest::LineMaker maker(29);
    std::vector<Bytes> lines = adversarialLines(maker);
    for (const Bytes &line : randomLines(maker)) lines.push_back(line);
    lines.push_back(counting(0, 256) + counting(0, 256)); // 512 bytes without an equal neighbour
    lines.push_back(repeated(65535, 0x00));

    for (const CoderUnderTest &coder : coders) {
        for (size_t index = 0; index < lines.size(); ++index) {
            const Bytes &line = lines[index];
            SCOPED_TRACE(testing::Message() << coder.name << " line " << index << " of " << line.size() << " bytes");
            const Bytes code = runCode(coder, line);
            ASSERT_LE(code.size(), line.size() + (line.size() + 125) / 126);

            Bytes plainCode(line.size() + line.size() / 126 + 2);
            plainCode.resize(plain::encodeRuns(plainCode.data(), line.data(), static_cast<uint16_t>(line.size())));
            ASSERT_TRUE(encodeTest::sameBytes(code, plainCode));

            Bytes decoded;
            size_t consumed = 0;
            ASSERT_TRUE(plain::decodeRuns(code.data(), code.size(), decoded, &consumed));
            ASSERT_EQ(consumed, code.size());
            ASSERT_TRUE(encodeTest::sameBytes(decoded, line));

            const LineKernels &kernels = coder.kernels != nullptr ? *coder.kernels : lineKernels();
            ASSERT_EQ(kernels.sizeRuns(line.data(), static_cast<uint32_t>(line.size())), code.size());
        }
    }
}

TEST(EncodeRuns, ReachesTheGrowthBound) {
    // 126 different bytes, then a pair: 128 bytes in, 130 out.
    const Bytes line = counting(1, 126) + hexBytes("00 00");
    EXPECT_EQ(runCode(coders.front(), line).size(), 130u);
}

// A band block with its five header bytes and room for the records, and
// `guard` bytes behind its capacity that nothing may write.
struct Block {
    Bytes bytes;
    BlockNode node{};

    explicit Block(size_t room, uint16_t lengthField = 0, size_t guard = 0) : bytes(5 + room + guard, 0xEE) {
        bytes[0] = 0x1B;
        bytes[1] = 0x28;
        bytes[2] = 0x46;
        bytes[3] = static_cast<uint8_t>(lengthField & 0xFF);
        bytes[4] = static_cast<uint8_t>(lengthField >> 8);
        node.start = bytes.data();
        node.cur = bytes.data() + 5;
        node.capacity = static_cast<int32_t>(5 + room);
    }
    bool guardIntact() const {
        return std::all_of(bytes.begin() + node.capacity, bytes.end(), [](uint8_t b) { return b == 0xEE; });
    }
    uint16_t lengthField() const { return static_cast<uint16_t>(bytes[3] | (bytes[4] << 8)); }
    Bytes written() const { return Bytes(bytes.begin() + 5, bytes.begin() + (node.cur - bytes.data())); }
};

LineState stateOf(int16_t blank, int32_t first, int32_t last) {
    LineState s = initialLineState;
    s.blank = static_cast<LineBlank>(blank);
    s.firstByte = first;
    s.lastByte = last;
    return s;
}

TEST(WriteLineRecord, WorkedCases) {
    const Bytes line = hexBytes("00 00 00 05 05 05 07 00");
    const struct {
        const char *name;
        LineState state;
        uint16_t fieldBefore;
        const char *record;
        uint16_t fieldAfter;
    } cases[] = {
        {"blank", stateOf(1, 0, 0), 0, "80", 1},
        {"leading blank and runs", stateOf(0, 3, 6), 5, "FE 00 FE 05 00 07 80", 12},
        {"from byte 0", stateOf(0, 0, 6), 0, "FE 00 FE 05 00 07 80", 7},
        {"byte 0 alone", stateOf(0, 0, 0), 0, "00 00 80", 3},
        {"failed pixel check codes as ink", stateOf(-1, 3, 3), 0, "FE 00 00 05 80", 5},
        {"the length field wraps", stateOf(0, 3, 6), 0xFFFE, "FE 00 FE 05 00 07 80", 0x0005},
    };
    for (const auto &c : cases) {
        Block block(64, c.fieldBefore);
        appendLineRecord(block.node, c.state, line.data());
        const Bytes expected = hexBytes(c.record);
        EXPECT_TRUE(encodeTest::sameBytes(block.written(), expected)) << c.name;
        EXPECT_EQ(block.lengthField(), c.fieldAfter) << c.name;
        EXPECT_EQ(block.bytes[5 + expected.size()], 0xEE) << c.name;
        EXPECT_EQ(lineRecordSize(c.state, line.data()), static_cast<int32_t>(expected.size())) << c.name;
    }
    // A field of FFF0 and a record of 32 bytes give 0010.
    const Bytes literal = counting(1, 30);
    Block block(64, 0xFFF0);
    appendLineRecord(block.node, stateOf(0, 0, 29), literal.data());
    EXPECT_EQ(block.written().size(), 32u);
    EXPECT_EQ(block.lengthField(), 0x0010);
}

// Records of random lines: the same bytes as the plain writer, whatever the
// room in the block, decodable to the line up to its last inked byte, within
// the bound, and exactly the size that the sizing pass gives.
TEST(WriteLineRecord, AgreesWithThePlainWriterAndTheSizingPass) {
    encodeTest::LineMaker maker(31);
    std::vector<Bytes> lines = adversarialLines(maker);
    for (const Bytes &line : randomLines(maker)) lines.push_back(line);
    for (size_t index = 0; index < lines.size(); ++index) {
        Bytes line = lines[index];
        if (line.empty()) line.push_back(0);
        const int32_t first = maker.below(3) == 0 ? 0 : maker.below(static_cast<int>(line.size()));
        const int32_t last = first + maker.below(static_cast<int>(line.size()) - first);
        for (int i = 0; i < first; ++i) line[static_cast<size_t>(i)] = 0;
        const LineState state = stateOf(static_cast<int16_t>(maker.below(5) == 0 ? 1 : 0), first, last);
        SCOPED_TRACE(testing::Message() << "line " << index << " first " << first << " last " << last);

        const int32_t bound = state.blank == 1 ? 1 : lineRecordBound(last + 1);
        Block reference(static_cast<size_t>(bound) + 300, 0x1234);
        plain::writeLineRecord(state, reference.node, line.data());
        const Bytes record = reference.written();
        ASSERT_LE(static_cast<int32_t>(record.size()), bound);
        ASSERT_EQ(lineRecordSize(state, line.data()), static_cast<int32_t>(record.size()));
        // Room for the bound alone, one byte short of the spill (the coder
        // that writes only its code, nothing past the record), exactly the
        // spill, and more (the spilling coder, nothing past the capacity).
        const auto fits = static_cast<size_t>(bound);
        for (const size_t room : {fits, fits + runSpill - 1, fits + runSpill, fits + 300}) {
            SCOPED_TRACE(testing::Message() << "room " << room);
            Block block(room, 0x1234, runSpill);
            appendLineRecord(block.node, state, line.data());
            ASSERT_TRUE(encodeTest::sameBytes(block.written(), record));
            ASSERT_EQ(block.lengthField(), reference.lengthField());
            ASSERT_TRUE(block.guardIntact());
            if (room < fits + runSpill) {
                ASSERT_TRUE(std::all_of(block.bytes.begin() + 5 + static_cast<ptrdiff_t>(record.size()), block.bytes.end(),
                                        [](uint8_t byte) { return byte == 0xEE; }));
            }
        }

        Bytes decoded;
        size_t consumed = 0;
        ASSERT_TRUE(plain::decodeRuns(record.data(), record.size(), decoded, &consumed));
        ASSERT_EQ(consumed, record.size());
        ASSERT_EQ(record.back(), 0x80);
        const Bytes expected = state.blank == 1 ? Bytes{} : Bytes(line.begin(), line.begin() + last + 1);
        ASSERT_TRUE(encodeTest::sameBytes(decoded, expected));
    }
}

} // namespace
