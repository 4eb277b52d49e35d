// Page output at the level of segments: what each call of a small job
// returns, byte for byte, and what completion leaves in the blocks.
#include <gtest/gtest.h>

#include "core/call_order.h"
#include "core/heap_seam.h"
#include "core/job_context.h"
#include "support/job_harness.h"

using namespace inkband;
using namespace inkband::test;

namespace {

// A line of 8 bytes (64 pixels at 1 bit) with ink in bytes 3 to 6, and its
// line record.
const Bytes inkedBytes = {0x00, 0x00, 0x00, 0x05, 0x05, 0x05, 0x07, 0x00};
// Each pair is a run in the PackBits manner. FE 00 stands for three zero bytes, FE 05 for three
// bytes of 05 and 00 07 for the single byte 07; 80 ends the line. The trailing zero of inkedBytes
// has no record of its own.
const Bytes inkedRecord = {0xFE, 0x00, 0xFE, 0x05, 0x00, 0x07, 0x80};

// Three commands of six bytes each, expected with the first line of a page. Bytes four and five of
// a command are its data length, low byte first, so 01 00 announces one data byte.
const Bytes header18 = parseHex("1B 28 62 01 00 01 1B 28 49 01 00 01 1B 28 4A 01 00 08");
// The same header without its first command, expected where a page ends with no line given, and at
// the start of a form feed's output.
const Bytes header12 = parseHex("1B 28 49 01 00 01 1B 28 4A 01 00 08");
// The data bytes are ASCII plane letters: 4B is K here, and 43 4D 59 4B below spells CMYK with a
// length of 4.
const Bytes planeSetK = parseHex("1B 28 4C 01 00 4B");
const Bytes planeSetCMYK = parseHex("1B 28 4C 04 00 43 4D 59 4B");
// A block command of length 0, which holds the place of a plane without ink when the announced set
// includes that plane.
const Bytes emptyBlock = parseHex("1B 28 46 00 00");

// The band count goes high byte first, unlike the length before it, which is low byte first:
// skip(0x06, 0xA3) skips 0x06A3 = 1699 bands.
Bytes skip(int hi, int lo) { return {0x1B, 0x28, 0x65, 0x02, 0x00, uint8_t(hi), uint8_t(lo)}; }

// A band block from its records.
Bytes block(const std::vector<Bytes> &records) {
    Bytes payload;
    for (const Bytes &r : records) {
        payload.insert(payload.end(), r.begin(), r.end());
    }
    // The length is read from the payload before the insertion grows it, so it counts the records
    // alone. One inked record and seven empty ones give 7 + 7 = 14, written 0E 00. Two length
    // bytes limit the payload to 65535 bytes.
    payload.insert(payload.begin(), {0x1B, 0x28, 0x46, uint8_t(payload.size() & 0xFF), uint8_t(payload.size() >> 8)});
    return payload;
}

// An empty line is the end byte 80 alone, so n empty lines add n bytes to a block.
std::vector<Bytes> empties(int n) { return std::vector<Bytes>(static_cast<size_t>(n), Bytes{0x80}); }

// Takes the left side by value and appends to that copy, so the shared constants and case tables
// stay unchanged when an expectation is put together.
std::vector<Bytes> operator+(std::vector<Bytes> a, const std::vector<Bytes> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// One plane (S1, 64 pixels): an inked or a blank line.
LineBuffers oneLine(int32_t number, bool inked, int planes = 1, int inkedPlane = 0) {
    LineBuffers line(number, planes);
    for (int p = 0; p < planes; ++p) {
        // A negative inkedPlane inks every plane; otherwise only the plane of that index gets ink.
        if (inked && (inkedPlane < 0 || p == inkedPlane)) {
            line.set(p, inkedBytes, 64);
        } else {
            // A left margin of 64 on a 64-pixel line leaves no pixel to print, which makes the
            // plane blank without any data.
            line.set(p, {}, 64, 64);
        }
    }
    return line;
}

std::vector<Bytes> produce(JobRecorder &job, int32_t number, bool inked, int planes = 1, int inkedPlane = 0) {
    LineBuffers line = oneLine(number, inked, planes, inkedPlane);
    // The recorder also completes the call, so tests can produce line after line, and what they
    // read from the context afterwards is the state after completion.
    return job.line(line.get());
}

using Segments = std::vector<Bytes>;

} // namespace

TEST(PageOutput, LinesOfBandZeroThenABandChangeWithAGapThenTheFlush) {
    JobRecorder job(paramsFor("S1"));
    ASSERT_EQ(job.page(), rcOk);
    EXPECT_EQ(produce(job, 0, true), Segments{header18});
    for (int n = 1; n < 8; ++n) {
        EXPECT_EQ(produce(job, n, n % 2 == 0), Segments{}) << n;
    }
    std::vector<Bytes> band0;
    for (int n = 0; n < 8; ++n) {
        // Mirrors the inking above: even lines carry the inked record, odd ones the empty record.
        band0.push_back(n == 0 || n % 2 == 0 ? inkedRecord : Bytes{0x80});
    }
    EXPECT_EQ(produce(job, 20, true), (Segments{planeSetK, block(band0), skip(0, 1)}));
    // After the completion the ring block holds the new band's start.
    const OutputContext &ctx = *job.context();
    EXPECT_EQ(Bytes(ctx.planes[0].ringHead.start, ctx.planes[0].ringHead.cur), block(empties(4) + Segments{inkedRecord}));
    // The staging block is back to its bare five-byte command with length 0, ready to collect the
    // next records.
    EXPECT_EQ(Bytes(ctx.stagingBlocks[0].start, ctx.stagingBlocks[0].cur), emptyBlock);
    EXPECT_EQ(ctx.stagingBlocks[0].used, 5);
    EXPECT_EQ(ctx.planes[0].prev.bandIndex, 2);
    EXPECT_EQ(ctx.planes[0].prev.lineInBand, 4);
    // The flush fills the band up to 8 records with three empty ones. No plane set precedes the
    // block, because K was already announced on this page.
    EXPECT_EQ(job.flush(), Segments{block(empties(4) + Segments{inkedRecord} + empties(3))});
}

TEST(PageOutput, BlankBandsBecomeAPendingSkip) {
    JobRecorder job(paramsFor("S1"));
    ASSERT_EQ(job.page(), rcOk);
    EXPECT_EQ(produce(job, 0, false), Segments{header18});
    for (int n = 1; n < 8; ++n) {
        EXPECT_EQ(produce(job, n, false), Segments{});
    }
    // The skip sent here covers band 1, the gap. Blank band 0 is only counted as pending, and the
    // flush sends its skip before the plane set. The two skips together move the page to band 2.
    EXPECT_EQ(produce(job, 20, true), Segments{skip(0, 1)});
    EXPECT_EQ(job.context()->pendingBlankBands, 1);
    EXPECT_EQ(job.flush(), (Segments{skip(0, 1), planeSetK, block(empties(4) + Segments{inkedRecord} + empties(3))}));
}

TEST(PageOutput, FirstLineInALaterBand) {
    JobRecorder job(paramsFor("S1"));
    ASSERT_EQ(job.page(), rcOk);
    EXPECT_EQ(produce(job, 20, true), Segments{header18});
    // Bands 0 and 1 both lie before the first line, so they wait as pending and leave as one skip
    // of 2 with the flush.
    EXPECT_EQ(job.context()->pendingBlankBands, 2);
    EXPECT_EQ(job.context()->lastCallKind, 2);
    EXPECT_EQ(job.flush(), (Segments{skip(0, 2), planeSetK, block(empties(4) + Segments{inkedRecord} + empties(3))}));
}

TEST(PageOutput, EmptyLineRecordsFillSkippedLines) {
    struct Case {
        std::vector<int> lines;
        std::vector<Bytes> band0;
        std::vector<Bytes> staging; // after the last line, before its completion
    };
    const Case cases[] = {
        {{3}, empties(3) + Segments{inkedRecord} + empties(4), {}},
        {{0, 3}, Segments{inkedRecord} + empties(2) + Segments{inkedRecord} + empties(4), {}},
        {{5, 8}, empties(5) + Segments{inkedRecord} + empties(2), Segments{inkedRecord}},
    };
    for (const Case &c : cases) {
        JobRecorder job(paramsFor("S1"));
        ASSERT_EQ(job.page(), rcOk);
        Segments last;
        for (int n : c.lines) {
            // Keeps only what the last line sent, since that is the call that may close band 0.
            last = produce(job, n, true);
        }
        // An empty staging list marks a case whose lines all stay in band 0, so the band goes out
        // with the flush and not with a later line.
        if (c.staging.empty()) {
            EXPECT_EQ(job.flush(), (Segments{planeSetK, block(c.band0)}));
        } else {
            // Line 8 after line 5: band 0 goes out closed with two empty-line
            // records, line 8 starts band 1, no gap skip.
            EXPECT_EQ(last, (Segments{planeSetK, block(c.band0)}));
            const BlockNode &ring = job.context()->planes[0].ringHead;
            EXPECT_EQ(Bytes(ring.start, ring.cur), block(c.staging));
        }
    }
}

TEST(PageOutput, GapsAreSplitIntoSkipCommandsOf32767Bands) {
    struct Case {
        int32_t gap;
        std::vector<Bytes> skips;
    };
    // The largest count a skip carries is 32767 (7F FF), and the remainder goes last. For 100000
    // bands, three full skips cover 98301 and the fourth takes 1699, which is 06 A3.
    const Case cases[] = {
        {1, {skip(0, 1)}},
        {32767, {skip(0x7F, 0xFF)}},
        {32768, {skip(0x7F, 0xFF), skip(0, 1)}},
        {65534, {skip(0x7F, 0xFF), skip(0x7F, 0xFF)}},
        {65535, {skip(0x7F, 0xFF), skip(0x7F, 0xFF), skip(0, 1)}},
        {100000, {skip(0x7F, 0xFF), skip(0x7F, 0xFF), skip(0x7F, 0xFF), skip(0x06, 0xA3)}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.gap);
        JobRecorder job(paramsFor("S1"));
        ASSERT_EQ(job.page(), rcOk);
        produce(job, 0, true);
        const Segments expected = Segments{planeSetK, block(Segments{inkedRecord} + empties(7))} + c.skips;
        // The first line of band gap + 1, which leaves exactly gap bands between it and band 0.
        EXPECT_EQ(produce(job, (c.gap + 1) * 8, true), expected);
    }
}

TEST(PageOutput, PendingBlankBandsOf40000) {
    JobRecorder job(paramsFor("S1"));
    ASSERT_EQ(job.page(), rcOk);
    EXPECT_EQ(produce(job, 40000 * 8, true), Segments{header18});
    EXPECT_EQ(job.flush(), (Segments{skip(0x7F, 0xFF), skip(0x1C, 0x41), planeSetK,
                                     block(Segments{inkedRecord} + empties(7))}));
}

TEST(PageOutput, ThreeSkipCommandsTakeTheHeadAndTwoNodes) {
    JobRecorder job(paramsFor("S1"));
    ASSERT_EQ(job.page(), rcOk);
    // A blank band 0 has no plane set or block to send, so the next call's segments are the skips
    // alone.
    produce(job, 0, false);
    // Band 3 * 32767 + 1 lies 98301 bands beyond band 0, which fills three skip commands with no
    // remainder.
    LineBuffers line = oneLine((3 * 32767 + 1) * 8, true);
    OutputDescriptor *descriptor = nullptr;
    // Called directly and not through the recorder, because the command chain has to be examined
    // before completion takes it down.
    ASSERT_EQ(OutputProduceThree(job.handle(), &line.get(), &descriptor), rcOk);
    ASSERT_EQ(descriptor->segmentCount, 3);
    const BlockNode &head = job.context()->commandChain;
    ASSERT_NE(head.next, nullptr);
    ASSERT_NE(head.next->next, nullptr);
    EXPECT_EQ(head.next->next->next, nullptr);
    EXPECT_EQ(descriptor->segments[0].data, head.start);
    EXPECT_EQ(descriptor->segments[1].data, head.next->start);
    EXPECT_EQ(head.next->capacity, 4096);
    const int64_t before = heapSeam::counters().liveBlocks;
    ASSERT_EQ(OutputCompleteThree(job.handle()), rcOk);
    // Completion gives back four heap blocks and unlinks the two added nodes. The head stays and
    // is rewound to its start for the next call.
    EXPECT_EQ(heapSeam::counters().liveBlocks, before - 4);
    EXPECT_EQ(head.next, nullptr);
    EXPECT_EQ(head.cur, head.start);
}

TEST(PageOutput, FourPlanesAnnounceTheirSet) {
    // Four planes, the black plane is plane 3.
    JobRecorder job(paramsFor("F1"));
    ASSERT_EQ(job.page(), rcOk);
    // These bytes fit any plane inked on the first line of a band, so the steps below also use
    // them for planes other than black.
    const Segments blackBand = {block(Segments{inkedRecord} + empties(7))};
    EXPECT_EQ(produce(job, 16, true, 4, 3), Segments{header18});
    // Band 2, black alone: skip 2, K, the black block.
    EXPECT_EQ(produce(job, 24, true, 4, 1), (Segments{skip(0, 2), planeSetK} + blackBand));
    // Band 3, plane 1: CMYK and four blocks.
    EXPECT_EQ(produce(job, 32, true, 4, -1),
              (Segments{planeSetCMYK, emptyBlock} + blackBand + Segments{emptyBlock, emptyBlock}));
    // Band 4, every plane: no new plane set.
    EXPECT_EQ(job.flush(), (Segments{} + blackBand + blackBand + blackBand + blackBand));
}

TEST(PageOutput, APageWithoutLinesSendsOnlyTheHeader) {
    JobRecorder job(paramsFor("S1"));
    ASSERT_EQ(job.page(), rcOk);
    // No line was given, so the header first appears in the flush, and in its short form.
    EXPECT_EQ(job.flush(), Segments{header12});
    EXPECT_EQ(job.context()->callState->state, 2);
    // The next page starts again with the page-start command.
    ASSERT_EQ(job.page(), rcOk);
    EXPECT_EQ(produce(job, 0, false), Segments{header18});
    // The only band is blank, so the flush has nothing to send.
    EXPECT_EQ(job.flush(), Segments{});
    Bytes expected = header12;
    expected.insert(expected.end(), header18.begin(), header18.end());
    EXPECT_EQ(job.stream(), expected);
}

TEST(PageOutput, ABlankLastBandIsNotSentAndTheNextPageAnnouncesAgain) {
    JobRecorder job(paramsFor("S1"));
    // Both passes expect identical output: the plane set announced on the first page does not
    // carry over to the second.
    for (int page = 0; page < 2; ++page) {
        ASSERT_EQ(job.page(), rcOk);
        EXPECT_EQ(produce(job, 0, true), Segments{header18});
        EXPECT_EQ(produce(job, 20, false), (Segments{planeSetK, block(Segments{inkedRecord} + empties(7)), skip(0, 1)}));
        EXPECT_EQ(job.flush(), Segments{});
    }
}

TEST(PageOutput, RefusedCallsChangeNothing) {
    JobRecorder job(paramsFor("S1"));
    OutputDescriptor *descriptor = nullptr;
    LineBuffers line = oneLine(0, true);
    // No page has been started yet. The refused call also leaves the descriptor pointer null.
    EXPECT_EQ(OutputProduceThree(job.handle(), &line.get(), &descriptor), rcOutOfOrder);
    EXPECT_EQ(descriptor, nullptr);
    ASSERT_EQ(job.page(), rcOk);
    EXPECT_EQ(OutputCompleteThree(job.handle()), rcOutOfOrder);
    ASSERT_EQ(OutputProduceThree(job.handle(), &line.get(), &descriptor), rcOk);
    // Until the pending output is completed, another line or a flush is refused, and the
    // descriptor already handed out keeps its one segment, the header.
    EXPECT_EQ(OutputProduceThree(job.handle(), &line.get(), &descriptor), rcOutOfOrder);
    EXPECT_EQ(OutputFlushThree(job.handle(), &descriptor), rcOutOfOrder);
    EXPECT_EQ(descriptor->segmentCount, 1);
    ASSERT_EQ(OutputCompleteThree(job.handle()), rcOk);
    // One completion belongs to one producing call, so a second in a row is refused.
    EXPECT_EQ(OutputCompleteThree(job.handle()), rcOutOfOrder);
}

// A blank line in its band writes nothing until the band's next inked line
// or its closing: every way a band block is read or closed after blank lines
// must still see their records.  Each case runs its lines (inked, blank, or
// a refused repeat of the line before), then a flush or a form feed, and
// checks what every call sends.
TEST(PageOutput, BlankLinesBeforeEachWayABandIsReadOrClosed) {
    enum Kind { ink, none, repeat };
    struct Step {
        int32_t line;
        Kind kind;
        Segments sent;
    };
    struct Case {
        const char *what;
        std::vector<Step> steps;
        Segments end;       // what the flush sends, or with feedLines the form feed
        // Negative means the job ends with a flush; otherwise it is the line count handed to the
        // form feed.
        int feedLines = -1;
    };
    const Bytes blank{0x80};
    const Case cases[] = {
        {"blank lines, then an inked line of the band",
         {{0, none, {header18}}, {1, none, {}}, {2, none, {}}, {3, ink, {}}},
         {planeSetK, block(empties(3) + Segments{inkedRecord} + empties(4))}},
        {"blank lines, then the flush",
         {{0, ink, {header18}}, {1, none, {}}, {2, none, {}}, {3, none, {}}},
         {planeSetK, block(Segments{inkedRecord} + empties(7))}},
        {"blank lines, then a band change",
         {{0, ink, {header18}}, {5, none, {}}, {6, none, {}}, {9, ink, {planeSetK, block(Segments{inkedRecord} + empties(7))}}},
         {block(Segments{blank, inkedRecord} + empties(6))}},
        {"a blank line, a refused repeat of it, an inked line",
         {{0, ink, {header18}}, {1, none, {}}, {1, repeat, {}}, {2, ink, {}}},
         {planeSetK, block(Segments{inkedRecord, blank, inkedRecord} + empties(5))}},
        {"a blank band, then the next band's lines",
         {{0, none, {header18}}, {7, none, {}}, {8, none, {}}, {10, ink, {}}},
         {skip(0, 1), planeSetK, block(empties(2) + Segments{inkedRecord} + empties(5))}},
        {"a blank band, then a line two bands on",
         {{3, none, {header18}}, {20, ink, {skip(0, 1)}}},
         {skip(0, 1), planeSetK, block(empties(4) + Segments{inkedRecord} + empties(3))}},
        {"blank lines, then the form feed",
         {{0, ink, {header18}}, {1, none, {}}, {2, none, {}}},
         {header12, planeSetK, block(Segments{inkedRecord} + empties(7))}, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The job block must have form feeds turned on for the cases that end with one.
        JobRecorder job(paramsFor("S1", 64, c.feedLines >= 0));
        ASSERT_EQ(job.page(), rcOk);
        for (const Step &step : c.steps) {
            if (step.kind == repeat) {
                // The repeat offers ink for a line already given as blank. Were any of it taken
                // in, the band's record for that line would no longer be the empty one the case
                // expects.
                LineBuffers again = oneLine(step.line, true);
                OutputDescriptor *descriptor = nullptr;
                EXPECT_EQ(OutputProduceThree(job.handle(), &again.get(), &descriptor), rcInvalid);
                continue;
            }
            EXPECT_EQ(produce(job, step.line, step.kind == ink), step.sent) << step.line;
        }
        EXPECT_EQ(c.feedLines >= 0 ? job.formFeed(c.feedLines) : job.flush(), c.end);
    }
}

// Planes keep their blank lines apart: the plane-set code and the records of
// a band count each plane's own.
TEST(PageOutput, BlankLinesOfOnePlaneBesideInkOfAnother) {
    JobRecorder job(paramsFor("F1"));
    ASSERT_EQ(job.page(), rcOk);
    EXPECT_EQ(produce(job, 0, true, 4, 3), Segments{header18});
    EXPECT_EQ(produce(job, 1, true, 4, 1), Segments{});
    EXPECT_EQ(produce(job, 2, false, 4), Segments{});
    EXPECT_EQ(job.flush(), (Segments{planeSetCMYK, emptyBlock, block(Segments{Bytes{0x80}, inkedRecord} + empties(6)),
                                     emptyBlock, block(Segments{inkedRecord} + empties(7))}));
}
