// Bodies that are not built yet refuse, so that no call reports success for
// work it did not do.
#include "output/completion.h"
#include "output/flush.h"
#include "output/line_intake.h"
#include "setup/job_setup.h"

namespace inkband {

ResultCode describeJob(OutputContext &, const JobParams *, int16_t) noexcept { return rcInvalid; }
ResultCode preparePage(OutputContext &, const JobParams *) noexcept { return rcInvalid; }
ResultCode produceLine(OutputContext &, const LineInput *) noexcept { return rcInvalid; }
ResultCode completeCall(OutputContext &) noexcept { return rcInvalid; }
ResultCode flushPage(OutputContext &) noexcept { return rcInvalid; }
ResultCode formFeedPage(OutputContext &, int32_t) noexcept { return rcInvalid; }

} // namespace inkband
