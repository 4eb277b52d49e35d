// Round trips: random multi-page jobs in every plane layout, and jobs whose
// pages change configuration, are encoded through the entry points, decoded
// with the stream decoder, and every decoded line is compared with the line
// the job gave.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <random>

#include "core/heap_seam.h"
#include "inkband/stream_decoder.hpp"
#include "support/job_harness.h"
#include "support/layouts.h"

using namespace inkband;
using namespace inkband::test;

namespace {

const std::vector<Layout> layouts = layoutsOf({"T1", "T2", "T3", "S1", "S3", "F1", "F3", "X1"});

struct PlaneInput {
    Bytes bytes; // empty with null data
    int16_t width = 0, leftBlank = 0, rightBlank = 0;
    bool null = false;
};

// What the printer gets for one input plane: its bytes with everything
// before the byte of leftBlank cleared, trailing zeros cut.
Bytes expectedBytes(const PlaneInput &plane, int bits) {
    if (plane.null || plane.leftBlank == plane.width) {
        return {};
    }
    const int shift = bits == 1 ? 3 : bits == 2 ? 2 : 1;
    const int lo = plane.leftBlank >> shift;
    const int hi = (plane.width - plane.rightBlank - 1) >> shift;
    Bytes out;
    for (int i = 0; i <= hi; ++i) {
        out.push_back(i < lo ? 0 : plane.bytes[static_cast<size_t>(i)]);
    }
    trimZeros(out);
    return out;
}

// A random line of one plane: blank, null, or ink with random margins,
// the pixels outside the pixel range kept 0.
PlaneInput randomPlane(std::mt19937 &rng, int16_t lineWidth, int bits) {
    PlaneInput plane;
    plane.width = lineWidth;
    const int kind = static_cast<int>(rng() % 6);
    if (kind == 0 || lineWidth == 0) {
        plane.null = true;
        return plane;
    }
    const int bytes = (lineWidth * bits + 7) / 8;
    plane.bytes.assign(static_cast<size_t>(bytes), 0);
    if (kind == 1) {
        plane.leftBlank = lineWidth;
        return plane;
    }
    plane.leftBlank = static_cast<int16_t>(rng() % (lineWidth / 2 + 1));
    plane.rightBlank = static_cast<int16_t>(rng() % ((lineWidth - plane.leftBlank) / 2 + 1));
    const int maxValue = (1 << bits) - 1;
    int value = static_cast<int>(rng() % (maxValue + 1));
    for (int px = plane.leftBlank; px < lineWidth - plane.rightBlank; ++px) {
        if (kind == 2 || rng() % 5 == 0) {
            value = static_cast<int>(rng() % (maxValue + 1)); // noisy, or runs
        }
        if (kind == 5 && rng() % 3 != 0) {
            continue; // sparse
        }
        const int ppb = 8 / bits;
        const int shift = 8 - bits * (px % ppb + 1);
        plane.bytes[static_cast<size_t>(px / ppb)] |= static_cast<uint8_t>(value << shift);
    }
    return plane;
}

struct PageRecord {
    const Layout *layout = nullptr;
    std::map<int32_t, std::vector<Bytes>> expected; // line -> bytes per output plane
};

// One page of a job: its configuration's layout and its own block.
struct PagePlan {
    const Layout *layout;
    JobParams params;
};

// Random lines on every page, each in the page's own layout and width; the
// stream is decoded and every page compared, plane by plane, with its lines.
void runJob(const JobParams &jobParams, const std::vector<PagePlan> &plans, std::mt19937 &rng,
            const std::string &name) {
    JobRecorder job(jobParams);
    std::vector<PageRecord> pages;
    static const int32_t gaps[] = {1, 1, 1, 1, 2, 3, 7, 8, 9, 15, 16, 17, 40, 300};
    for (const PagePlan &plan : plans) {
        const Layout &layout = *plan.layout;
        const int16_t lineWidth = plan.params.lineWidth;
        job.params() = plan.params;
        ASSERT_EQ(job.page(), rcOk) << name << " page " << pages.size();
        PageRecord page;
        page.layout = plan.layout;
        int32_t number = static_cast<int32_t>(rng() % 20) - 1;
        const int lines = static_cast<int>(rng() % 60);
        for (int l = 0; l < lines; ++l) {
            number += gaps[rng() % std::size(gaps)];
            LineBuffers buffers(number, layout.inputPlanes);
            std::vector<Bytes> expected(layout.letters.size());
            for (int i = 0; i < layout.inputPlanes; ++i) {
                const PlaneInput plane = randomPlane(rng, lineWidth, layout.bits[i]);
                buffers.set(i, plane.null ? Bytes{} : plane.bytes, plane.width, plane.leftBlank, plane.rightBlank);
                const Bytes bytes = expectedBytes(plane, layout.bits[i]);
                if (layout.letters.size() == 6) {
                    expected[static_cast<size_t>(i)] = remapped(bytes, firstSetLevels);
                    expected[static_cast<size_t>(i + 3)] = remapped(bytes, secondSetLevels);
                } else {
                    expected[static_cast<size_t>(i)] = bytes;
                }
            }
            job.line(buffers.get());
            page.expected[number] = expected;
        }
        job.flush();
        pages.push_back(page);
    }
    const decode::DecodeResult result = decode::decodeStream(job.stream());
    ASSERT_TRUE(result.ok) << name << ": " << result.error << " at " << result.errorOffset;
    ASSERT_EQ(result.pages.size(), pages.size());
    for (size_t p = 0; p < pages.size(); ++p) {
        const decode::DecodedPage &decoded = result.pages[p];
        const Layout &layout = *pages[p].layout;
        // The page announces only planes of its own layout.
        for (const auto &[letter, lines] : decoded.lines) {
            EXPECT_NE(std::find(layout.letters.begin(), layout.letters.end(), letter), layout.letters.end())
                << name << " page " << p << " plane " << decode::planeName(letter);
        }
        for (size_t plane = 0; plane < layout.letters.size(); ++plane) {
            const auto found = decoded.lines.find(layout.letters[plane]);
            const std::vector<Bytes> none;
            const std::vector<Bytes> &lines = found == decoded.lines.end() ? none : found->second;
            int32_t last = static_cast<int32_t>(lines.size());
            if (!pages[p].expected.empty()) {
                last = std::max(last, pages[p].expected.rbegin()->first + 1);
            }
            for (int32_t n = 0; n < last; ++n) {
                Bytes got = n < static_cast<int32_t>(lines.size()) ? lines[static_cast<size_t>(n)] : Bytes{};
                trimZeros(got);
                const auto want = pages[p].expected.find(n);
                const Bytes expected = want == pages[p].expected.end() ? Bytes{} : want->second[plane];
                ASSERT_EQ(hex(got), hex(expected))
                    << name << " page " << p << " (" << layout.label << ") plane " << plane << " line " << n;
            }
        }
    }
}

const Layout &layoutOf(const char *label) {
    for (const Layout &layout : allLayouts()) {
        if (std::string(label) == layout.label) {
            return layout;
        }
    }
    std::abort();
}

PagePlan pageOf(const char *label, int16_t lineWidth) { return {&layoutOf(label), paramsFor(label, lineWidth)}; }

// X1 by another key of its record.
PagePlan x1ByItsSecondKey(int16_t lineWidth) {
    PagePlan plan = pageOf("X1", lineWidth);
    plan.params.layoutSelect = 1;
    return plan;
}

} // namespace

TEST(RoundTrip, RandomJobsInEveryLayoutDecodeToTheirLines) {
    const int64_t before = heapSeam::counters().liveBlocks;
    for (const Layout &layout : layouts) {
        for (uint32_t seed = 1; seed <= 40; ++seed) {
            std::mt19937 rng(seed);
            const auto lineWidth = static_cast<int16_t>(1 + rng() % 300);
            const int pageCount = 1 + static_cast<int>(rng() % 3);
            const PagePlan plan{&layout, paramsFor(layout.label, lineWidth)};
            runJob(plan.params, std::vector<PagePlan>(static_cast<size_t>(pageCount), plan), rng,
                   std::string(layout.label) + " seed " + std::to_string(seed));
            if (testing::Test::HasFatalFailure()) {
                return;
            }
        }
    }
    EXPECT_EQ(heapSeam::counters().liveBlocks, before);
}

// A job's pages may each bring their own configuration and width: every
// page is encoded in its own layout and decodes to its own lines.
TEST(RoundTrip, JobsWhosePagesChangeConfigurationDecodePageByPage) {
    struct Case {
        const char *name;
        const char *jobLabel;
        std::vector<PagePlan> pages;
    };
    const std::vector<Case> cases = {
        {"colour, black, six planes, four planes", "T3",
         {pageOf("T3", 120), pageOf("S1", 300), pageOf("X1", 77), pageOf("F3", 9)}},
        {"black, four planes, black again", "S1", {pageOf("S1", 64), pageOf("F1", 200), pageOf("S1", 5)}},
        {"six planes by two keys of the record", "X1", {pageOf("X1", 150), x1ByItsSecondKey(33), pageOf("X1", 1)}},
        {"job block of another configuration than its pages", "F1", {pageOf("T2", 64), pageOf("S3", 64)}},
        {"widths changing from page to page", "F3",
         {pageOf("F3", 1), pageOf("F3", 300), pageOf("F3", 0), pageOf("F3", 17), pageOf("S3", 250)}},
        {"six planes between narrow one-plane pages", "S3", {pageOf("S3", 8), pageOf("X1", 299), pageOf("S1", 8)}},
    };
    const int64_t before = heapSeam::counters().liveBlocks;
    for (const Case &c : cases) {
        for (uint32_t seed = 1; seed <= 10; ++seed) {
            std::mt19937 rng(seed);
            runJob(paramsFor(c.jobLabel), c.pages, rng, std::string(c.name) + " seed " + std::to_string(seed));
            if (testing::Test::HasFatalFailure()) {
                return;
            }
        }
    }
    EXPECT_EQ(heapSeam::counters().liveBlocks, before);
}
