// Form-feed mode: the call states it runs through, what each call sends, and
// multi-page jobs whose bands match the same pages run in normal mode.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <tuple>

#include "core/call_order.h"
#include "core/heap_seam.h"
#include "core/job_context.h"
#include "inkband/stream_decoder.hpp"
#include "support/job_harness.h"

using namespace inkband;
using namespace inkband::test;

namespace {

// The 18-byte header is the 12-byte one with one more command in front. The longer form goes out
// once, with the first line of the job; the shorter one opens each form feed and the final flush.
const Bytes header18 = parseHex("1B 28 62 01 00 01 1B 28 49 01 00 01 1B 28 4A 01 00 08");
const Bytes header12 = parseHex("1B 28 49 01 00 01 1B 28 4A 01 00 08");
const Bytes formFeed = {0x0C};

int16_t stateOf(JobRecorder &job) { return job.context()->callState->state; }

// Four bytes per plane: 32 pixels at 1 bit, 16 at 2 bits.
LineBuffers inkedLine(int32_t number, int planes, uint8_t seed, int16_t width = 32) {
    // Byte 1 differs from plane to plane and the seed fills byte 2, while the first byte stays 0,
    // so the ink starts behind the left edge of the line.
    LineBuffers line(number, planes);
    for (int p = 0; p < planes; ++p) {
        line.set(p, {0x00, uint8_t(0x11 * (p + 1)), seed, 0x70}, width);
    }
    return line;
}

using Segments = std::vector<Bytes>;

} // namespace

// Follows one job through its states: 10 waits for a page, 11 has a page open, 12 has a line
// produced but not completed, 15 and 16 are a form feed and a flush awaiting completion, and 19
// allows nothing but closing. Each produce, form feed or flush needs its complete call before the
// next step.
TEST(FormFeed, StatesOfAJob) {
    // The inner block destroys the recorder before the count is taken again, so that whatever the
    // job allocated must be gone by then.
    const int64_t before = heapSeam::counters().liveBlocks;
    {
        JobRecorder job(paramsFor("S1", 64, true));
        EXPECT_EQ(stateOf(job), 10);
        EXPECT_EQ(job.context()->callState->tableSelect, 1);
        EXPECT_EQ(job.context()->formFeedMode, 1);
        OutputDescriptor *descriptor = nullptr;
        EXPECT_EQ(OutputFormFeedThree(job.handle(), &descriptor, 8), rcOutOfOrder);

        // The first page gets blocks, as a normal page does.
        ASSERT_EQ(job.page(), rcOk);
        EXPECT_EQ(stateOf(job), 11);
        EXPECT_EQ(job.context()->bandRingDepth, 1);
        EXPECT_NE(job.context()->planes[0].ringHead.start, nullptr);
        // A flush is refused while a page is open; the page has to be form-fed first.
        EXPECT_EQ(OutputFlushThree(job.handle(), &descriptor), rcOutOfOrder);

        LineBuffers line = inkedLine(3, 1, 0x42);
        ASSERT_EQ(OutputProduceThree(job.handle(), &line.get(), &descriptor), rcOk);
        EXPECT_EQ(stateOf(job), 12);
        ASSERT_EQ(OutputCompleteThree(job.handle()), rcOk);
        EXPECT_EQ(stateOf(job), 11);

        ASSERT_EQ(OutputFormFeedThree(job.handle(), &descriptor, 8), rcOk);
        EXPECT_EQ(stateOf(job), 15);
        EXPECT_EQ(job.context()->lastCallKind, 5);
        ASSERT_EQ(OutputCompleteThree(job.handle()), rcOk);
        EXPECT_EQ(stateOf(job), 10);

        // A later page keeps the blocks and restarts the line states.
        uint8_t *const ring = job.context()->planes[0].ringHead.start;
        ASSERT_EQ(job.page(), rcOk);
        EXPECT_EQ(stateOf(job), 11);
        EXPECT_EQ(job.context()->planes[0].ringHead.start, ring);
        // A lineInBand of -1 marks that no line has gone before on this page, so the new page does
        // not continue from the last line of the old one.
        EXPECT_EQ(job.context()->planes[0].prev.lineInBand, -1);
        // A page without lines may be fed too, with a line count of 0.
        ASSERT_EQ(OutputFormFeedThree(job.handle(), &descriptor, 0), rcOk);
        ASSERT_EQ(OutputCompleteThree(job.handle()), rcOk);

        // The flush ends the job; after its completion only closing is left.
        ASSERT_EQ(OutputFlushThree(job.handle(), &descriptor), rcOk);
        EXPECT_EQ(stateOf(job), 16);
        ASSERT_EQ(OutputCompleteThree(job.handle()), rcOk);
        EXPECT_EQ(stateOf(job), 19);
        // The blocks outlive the form feeds and are given up by the end of the flush.
        EXPECT_EQ(job.context()->planes[0].ringHead.start, nullptr);
        EXPECT_EQ(job.page(), rcOutOfOrder);
        EXPECT_EQ(OutputFlushThree(job.handle(), &descriptor), rcOutOfOrder);
        EXPECT_EQ(OutputFormFeedThree(job.handle(), &descriptor, 8), rcOutOfOrder);
        EXPECT_EQ(OutputCompleteThree(job.handle()), rcOutOfOrder);
    }
    EXPECT_EQ(heapSeam::counters().liveBlocks, before);
}

TEST(FormFeed, WhatEachCallSends) {
    JobRecorder job(paramsFor("S1", 64, true));
    ASSERT_EQ(job.page(), rcOk);
    LineBuffers line = inkedLine(3, 1, 0x42);
    EXPECT_EQ(job.line(line.get()), Segments{header18});
    // The form feed sends the page header, then the band of the last line.
    const Segments fed = job.formFeed(8);
    ASSERT_EQ(fed.size(), 3u);
    EXPECT_EQ(fed[0], header12);
    EXPECT_EQ(fed[1], parseHex("1B 28 4C 01 00 4B"));
    // The 5 is the head of a block command, seen alone as 1B 28 46 00 00 when a block is empty.
    EXPECT_EQ(fed[2].size(), 5u + 3 + 7 + 4);
    // The next page starts from clean blocks and needs no new plane set.
    ASSERT_EQ(job.page(), rcOk);
    LineBuffers second = inkedLine(0, 1, 0x42);
    // The job's header has already gone out, so the first line of a later page sends nothing by
    // itself.
    EXPECT_EQ(job.line(second.get()), Segments{});
    const Segments fedAgain = job.formFeed(1);
    // One segment fewer than for the first page: the plane set sent there still holds.
    ASSERT_EQ(fedAgain.size(), 2u);
    EXPECT_EQ(fedAgain[0], header12);
    EXPECT_EQ(fedAgain[1].size(), 5u + 7 + 7);
    // The flush ends the job with the page header and the form-feed byte.
    EXPECT_EQ(job.flush(), (Segments{header12, formFeed}));
}

// Later pages continue on the first page's blocks: a page those blocks
// cannot carry is refused and changes nothing; one of the same layout (by
// another record or key) and no wider is accepted.
TEST(FormFeed, LaterPagesMustFitTheFirstPagesBlocks) {
    const int64_t before = heapSeam::counters().liveBlocks;
    {
        JobRecorder job(paramsFor("T3", 100, true));
        ASSERT_EQ(job.page(), rcOk);
        LineBuffers line = inkedLine(2, 3, 0x42, 16);
        job.line(line.get());
        // Feeding the page brings the job back to state 10, where a page description is in order.
        // The refusals below therefore come from the layout (rcInvalid) and not from the order of
        // calls (rcOutOfOrder).
        job.formFeed(8);
        ASSERT_EQ(stateOf(job), 10);

        struct Refused {
            const char *why;
            JobParams params;
        };
        JobParams noKey = paramsFor("T3", 100, true);
        noKey.planeSelect = 3;
        const std::vector<Refused> refused = {
            {"one plane", paramsFor("S1", 100, true)},
            {"four planes", paramsFor("F3", 100, true)},
            {"six planes", paramsFor("X1", 100, true)},
            {"1-bit planes", paramsFor("T1", 100, true)},
            {"a 1-bit plane", paramsFor("T2", 100, true)},
            {"a wider line", paramsFor("T3", 101, true)},
            {"the widest line", paramsFor("T3", 32767, true)},
            {"no key", noKey},
        };
        const int64_t live = heapSeam::counters().liveBlocks;
        for (const Refused &r : refused) {
            SCOPED_TRACE(r.why);
            OutputContext snapshot;
            // A byte copy also carries any padding, which the memcmp after the call compares along
            // with the members.
            std::memcpy(&snapshot, job.context(), sizeof snapshot);
            // The snapshot holds the context's own members but not what its pointers lead to, so
            // the start of the command chain and the call state are checked separately.
            const Bytes head(job.context()->commandChain.start, job.context()->commandChain.start + 32);
            // The refused description is passed directly, which leaves the recorder's own
            // parameters as they were.
            EXPECT_EQ(OutputInitPart(job.handle(), &r.params), rcInvalid);
            EXPECT_EQ(std::memcmp(&snapshot, job.context(), sizeof snapshot), 0);
            EXPECT_EQ(Bytes(job.context()->commandChain.start, job.context()->commandChain.start + 32), head);
            EXPECT_EQ(stateOf(job), 10);
            EXPECT_EQ(heapSeam::counters().liveBlocks, live);
        }

        // The same pixel formats by another record, and by another key of
        // the first page's record, with narrower lines.
        JobParams secondKey = paramsFor("T3", 40, true);
        secondKey.layoutSelect = 1;
        for (const JobParams &params : {paramsFor("T4", 100, true), secondKey}) {
            uint8_t *const ring = job.context()->planes[2].ringHead.start;
            // The next page is described from the recorder's parameters, so they are replaced
            // before page() is called.
            job.params() = params;
            ASSERT_EQ(job.page(), rcOk);
            EXPECT_EQ(job.context()->planes[2].ringHead.start, ring);
            // The width stays that of the first page, even for the second key, which asks for only
            // 40.
            EXPECT_EQ(job.context()->lineWidth, 100);
            LineBuffers next = inkedLine(9, 3, 0x24, 16);
            job.line(next.get());
            job.formFeed(16);
        }
        job.flush();
        const decode::DecodeResult result = decode::decodeStream(job.stream(), {false});
        ASSERT_TRUE(result.ok) << result.error;
        ASSERT_FALSE(result.pages.empty());
        EXPECT_TRUE(result.pages.back().formFed);
    }
    EXPECT_EQ(heapSeam::counters().liveBlocks, before);
}

TEST(FormFeed, BandsPastTheFedLineCountAreDropped) {
    struct Case {
        int32_t lineCount;
        bool sent;
    };
    // The last line is line 19, in band 2 (lines 16 to 23).
    const Case cases[] = {{24, true}, {20, true}, {17, true}, {16, false}, {0, false}, {-5, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.lineCount);
        JobRecorder job(paramsFor("T1", 64, true));
        ASSERT_EQ(job.page(), rcOk);
        LineBuffers line = inkedLine(19, 3, 0x42);
        job.line(line.get());
        const Segments fed = job.formFeed(c.lineCount);
        EXPECT_EQ(fed.size(), c.sent ? 6u : 1u); // header, skip, plane set, three blocks
        // Nothing of the dropped band stays behind for the next page.
        for (int plane = 0; plane < 3; ++plane) {
            const BlockNode &ring = job.context()->planes[plane].ringHead;
            // An emptied ring holds just the head of a block command with its length at 0.
            EXPECT_EQ(Bytes(ring.start, ring.cur), parseHex("1B 28 46 00 00"));
        }
        ASSERT_EQ(job.page(), rcOk);
        // A next page without lines sends the header alone, which shows that no ink of the page
        // before reaches it.
        EXPECT_EQ(job.formFeed(8), Segments{header12});
    }
}

// A flush is in order before the first page, since the job then waits in state 10 just as it does
// between pages.
TEST(FormFeed, FlushWithoutAnyPageSendsTheHeaderAndTheFormFeed) {
    JobRecorder job(paramsFor("X1", 64, true));
    EXPECT_EQ(job.flush(), (Segments{header12, formFeed}));
    EXPECT_EQ(stateOf(job), 19);
}

// The first failure is final for the context: a second attempt with another last argument gets
// rcStateError, and a page description is out of order. No recorder owns this context, so the test
// closes it itself.
TEST(FormFeed, AFailedJobDescriptionLeavesOnlyClosing) {
    OutputContext *context = nullptr;
    ASSERT_EQ(OutputOpen(&context), rcOpened);
    JobParams params = paramsFor("T1", 64, true);
    EXPECT_EQ(OutputInitTwo(&context, &params, 494), rcInvalid);
    EXPECT_EQ(OutputInitTwo(&context, &params, 495), rcStateError);
    EXPECT_EQ(OutputInitPart(&context, &params), rcOutOfOrder);
    OutputClose(&context);
}

namespace {

// Band data of a stream stretch, as (band relative to the stretch's first
// band position, plane letter, command bytes).
using Band = std::tuple<int64_t, uint8_t, Bytes>;

// Cuts a stream at the given end offsets, one stretch per page, and lists the bands of each
// stretch relative to where it began. Form-feed mode keeps counting bands through the job while
// normal mode restarts with each page, so only relative positions can be compared. If a stretch
// ends at band position 3 and the next band is 4, that band is listed as 1.
std::vector<std::vector<Band>> bandsPerStretch(const Bytes &stream, const std::vector<size_t> &ends) {
    const decode::DecodeResult result = decode::decodeStream(stream);
    EXPECT_TRUE(result.ok) << result.error << " at " << result.errorOffset;
    std::vector<std::vector<Band>> out(ends.size());
    size_t stretch = 0;
    int64_t position = 0; // band position at the stretch's start
    int64_t next = 0;     // band position after the last command
    for (const decode::Command &command : result.commands) {
        // An end offset is the first byte behind its stretch. The loop may pass several ends at
        // once, because a page can add no commands of its own; such a stretch stays empty.
        while (stretch < ends.size() && command.offset >= ends[stretch]) {
            ++stretch;
            position = next;
        }
        // This command restarts the band count. It is handled after the stretch has moved on, so
        // that the zero replaces the position carried over from the page before.
        if (command.letter == 'b') {
            position = next = 0;
        }
        if (command.letter == 'e') {
            // A skip moves the position without adding a band, so blank bands at the end of a page
            // still count towards the start of the next.
            next = command.band + command.skipCount;
        }
        // Commands behind the last end, such as those of the final flush, belong to no page and
        // are left out.
        if (command.letter == 'F' && stretch < ends.size()) {
            out[stretch].emplace_back(command.band - position, command.plane,
                                      Bytes(stream.begin() + static_cast<long>(command.offset),
                                            stream.begin() + static_cast<long>(command.offset + command.length)));
            // The blocks of several planes share one band number, so the position is set from the
            // command and not counted up for each block.
            next = command.band + 1;
        }
    }
    return out;
}

} // namespace

// Feeds the same random lines to a form-feed job and a normal job, then compares their bands page
// by page, command bytes included. Each form feed is matched by a flush of the normal job.
TEST(FormFeed, PagesDecodeToTheBandsOfTheSamePagesInNormalMode) {
    for (const char *label : {"T1", "S1", "F2", "X1"}) {
        size_t bands = 0;
        for (uint32_t seed = 1; seed <= 6; ++seed) {
            SCOPED_TRACE(testing::Message() << label << " seed " << seed);
            std::mt19937 rng(seed);
            JobRecorder fed(paramsFor(label, 48, true));
            JobRecorder normal(paramsFor(label, 48, false));
            const int planes = std::string(label) == "S1" ? 1 : std::string(label) == "F2" ? 4 : 3;
            std::vector<size_t> fedEnds, normalEnds;
            const int pages = 1 + static_cast<int>(rng() % 4);
            for (int page = 0; page < pages; ++page) {
                ASSERT_EQ(fed.page(), rcOk);
                ASSERT_EQ(normal.page(), rcOk);
                // Starts between -1 and 28 and is raised by at least 1 before each line, so line
                // numbers begin at 0 or later and always rise within a page.
                int32_t number = static_cast<int32_t>(rng() % 30) - 1;
                const int lines = static_cast<int>(rng() % 40);
                for (int l = 0; l < lines; ++l) {
                    // The occasional steps of up to 40 lines leave whole bands blank, which brings
                    // skips into the streams.
                    number += 1 + static_cast<int32_t>(rng() % (rng() % 4 == 0 ? 40 : 3));
                    LineBuffers line(number, planes);
                    for (int p = 0; p < planes; ++p) {
                        if (rng() % 3 == 0) {
                            line.set(p, {}, 48, 48);
                        } else {
                            line.set(p, {uint8_t(rng() & 0x77), 0, uint8_t(rng() & 0x77), 0x11}, 8);
                        }
                    }
                    fed.line(line.get());
                    normal.line(line.get());
                }
                // The count reaches just past the last line, so the form feed drops no band that
                // the normal flush sends.
                fed.formFeed(number + 1);
                normal.flush();
                // The stream sizes after each page become the ends at which bandsPerStretch cuts.
                fedEnds.push_back(fed.stream().size());
                normalEnds.push_back(normal.stream().size());
            }
            // Sent after the last end was recorded, so the closing header and form-feed byte do
            // not enter the comparison.
            fed.flush();
            ASSERT_EQ(fed.stream().back(), 0x0C);
            const auto expected = bandsPerStretch(normal.stream(), normalEnds);
            EXPECT_EQ(bandsPerStretch(fed.stream(), fedEnds), expected);
            for (const auto &page : expected) {
                bands += page.size();
            }
        }
        // Pages may come out without lines or ink; this makes sure that the comparison saw a fair
        // number of bands for each layout.
        EXPECT_GT(bands, 20u) << label;
    }
}
