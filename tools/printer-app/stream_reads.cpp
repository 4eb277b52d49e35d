#include "stream_reads.h"

#include "guard.h"
#include "own_definition.h"

#include <poll.h>

#include <cerrno>

namespace inkband::printer {
namespace {

// The job of the upload this thread reads, until its body has ended; the
// connection of a cancelled one, whose rest is not read.
thread_local pappl_job_t *uploading = nullptr;
thread_local http_t *dropping = nullptr;

using ReadFunction = ssize_t (*)(http_t *, char *, size_t);

ReadFunction cupsRead() {
    static const ReadFunction real = librarysOwn<ReadFunction>("httpRead2");
    return real;
}

// Waits until the client has sent something (or the wait of the
// connection's own read is due), in slices, heeding the cancel; whether
// the job was cancelled.
bool cancelledWhileWaiting(http_t *http, pappl_job_t *job) {
    constexpr int sliceMs = 250, slices = 4 * 60;
    for (int i = 0; i < slices && httpGetReady(http) == 0; ++i) {
        if (papplJobIsCanceled(job)) return true;
        pollfd poller{httpGetFd(http), POLLIN, 0};
        const int ready = poll(&poller, 1, sliceMs);
        if (ready > 0 || (ready < 0 && errno != EINTR)) break;
    }
    return papplJobIsCanceled(job);
}

} // namespace

void streamingJob(pappl_job_t *job) { uploading = job; }

} // namespace inkband::printer

// PAPPL's (and libcups's) httpRead2, taken by the application's own
// definition (exported from the program, which the dynamic linker looks in
// first): the reads of a streamed job's upload heed its cancel, and every
// read waits for a body's bytes within body-timeout (readBody).
extern "C" ssize_t httpRead2(http_t *http, char *buffer, size_t length) {
    using namespace inkband::printer;
    const ReadFunction real = cupsRead();
    if (real == nullptr) return -1;
    if (http == dropping) {
        if (httpGetState(http) == HTTP_STATE_POST_RECV) return -1; // PAPPL stops reading and closes the connection
        dropping = nullptr;
    }
    pappl_job_t *job = uploading;
    if (job == nullptr) return readBody(http, buffer, length);
    if (httpGetState(http) != HTTP_STATE_POST_RECV) {
        uploading = nullptr; // the upload is over: the next request is another's
        return readBody(http, buffer, length);
    }
    if (cancelledWhileWaiting(http, job)) {
        uploading = nullptr;
        dropping = http;
        return -1;
    }
    const ssize_t got = readBody(http, buffer, length);
    if (got <= 0) uploading = nullptr;
    return got;
}
