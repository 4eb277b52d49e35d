// The C++ job object: its errors say where in the job a call failed, and
// under RefusedLines::leaveBlank a line the library refuses is left out of
// the page as if it had not been sent, while other refusals still throw.
#include <gtest/gtest.h>

#include <string>

#include "inkband/inkband.hpp"
#include "support/job_harness.h"

using namespace inkband;
using namespace inkband::test;

namespace {

constexpr int16_t width = 64;

// One inked S1 line (1 bit per pixel), or one the library refuses for its
// geometry (blank pixels past its width).
struct S1Line {
    Bytes bytes = Bytes(width / 8, 0x5A);
    LineInput input{};

    S1Line(int32_t number, bool refused) {
        input.lineNumber = number;
        input.planes[0] = PlaneLine{bytes.data(), width, static_cast<int16_t>(refused ? width + 1 : 0), 0, 0};
    }
};

Job::Sink into(Bytes &stream) {
    return [&stream](const uint8_t *data, std::size_t length) { stream.insert(stream.end(), data, data + length); };
}

} // namespace

TEST(JobObject, ErrorsNameTheCallPageAndLine) {
    struct Case {
        const char *what;
        int refusedPage;    // 1 or 2: where the refused call is made
        const char *call;   // which call is refused
        const char *message;
        int page;
        int32_t line;
    };
    const Case cases[] = {
        {"a line of page 2", 2, "line", "OutputProduceThree (page 2, line 3) returned rcInvalid (-128)", 2, 3},
        {"the start of page 2", 2, "page", "OutputInitPart (page 2) returned rcInvalid (-128)", 2, Error::noLine},
        {"a line before any page", 0, "line", "OutputProduceThree returned rcOutOfOrder", 0, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes stream;
        Job job(paramsFor("S1", width), into(stream));
        try {
            for (int page = 1; page <= c.refusedPage; ++page) {
                JobParams params = paramsFor("S1", width);
                if (page == c.refusedPage && std::string(c.call) == "page") {
                    params.lineWidth = -1;
                }
                job.startPage(params);
                if (page < c.refusedPage) {
                    job.addLine(S1Line(0, false).input);
                    job.endPage();
                }
            }
            job.addLine(S1Line(3, std::string(c.call) == "line").input);
            ADD_FAILURE() << "no call was refused";
        } catch (const Error &error) {
            EXPECT_EQ(std::string(error.what()).rfind(c.message, 0), 0u) << error.what();
            EXPECT_EQ(error.page(), c.page);
            EXPECT_EQ(error.line(), c.line);
        }
    }
}

TEST(JobObject, RefusedLinesLeftBlankGiveThePageWithoutThem) {
    const auto run = [](Job::RefusedLines policy, bool sendRefused, int *blank) {
        Bytes stream;
        Job job(paramsFor("S1", width), into(stream), policy);
        for (int page = 0; page < 2; ++page) {
            job.startPage(paramsFor("S1", width));
            for (int32_t y = 0; y < 20; ++y) {
                if (y % 7 == 3) {
                    if (sendRefused) {
                        EXPECT_FALSE(job.addLine(S1Line(y, true).input));
                    }
                    continue;
                }
                EXPECT_TRUE(job.addLine(S1Line(y, false).input));
            }
            job.endPage();
            blank[page] = job.takeBlankLines();
        }
        return stream;
    };
    int blank[2] = {}, none[2] = {};
    const Bytes left = run(Job::RefusedLines::leaveBlank, true, blank);
    const Bytes without = run(Job::RefusedLines::fail, false, none);
    EXPECT_EQ(left, without);
    EXPECT_EQ(blank[0], 3);
    EXPECT_EQ(blank[1], 3);

    // Any other refusal still throws: a line before the page has started.
    Bytes stream;
    Job job(paramsFor("S1", width), into(stream), Job::RefusedLines::leaveBlank);
    EXPECT_THROW(job.addLine(S1Line(0, false).input), Error);
    // And the default policy throws for the refused line itself.
    Job strict(paramsFor("S1", width), into(stream));
    strict.startPage(paramsFor("S1", width));
    EXPECT_THROW(strict.addLine(S1Line(0, true).input), Error);
}
