/*
 * Prints a PDF job by running Ghostscript as a child process and feeding the raster it writes to a
 * pipe, line by line, to the raster job functions. pdfFilter repeats this for each copy through
 * printCopy, which pairs startGhostscript with finishGhostscript, also when the start fails. A
 * Child carries the process, pipe and message file between the two. The job is started on the
 * device once, by the first copy that gets that far, and ended once by pdfFilter, while page
 * numbers run on across the copies.
 */
#include "pdf_filter.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "raster_job.h"

#ifndef INKBAND_GHOSTSCRIPT
#define INKBAND_GHOSTSCRIPT "/usr/bin/gs"
#endif

extern char **environ;

namespace inkband::printer {
namespace {

// Ghostscript may stay silent this long between two reads before the job is
// given up.
constexpr int idleLimitSeconds = 120;

// The defaults of -1 and an empty path mean nothing is held, which lets finishGhostscript clean up
// after a start that got only part of the way.
struct Child {
    pid_t pid = -1;
    int output = -1;  // read end of the raster pipe
    int messages = -1; // Ghostscript's standard error, a temporary file
    std::string messagesPath;
};

// The context of the raster stream, so it must live as long as the stream does. readRaster returns
// -1 for a cancelled job and for a silent child alike; timedOut tells them apart.
struct PipeReader {
    pappl_job_t *job;
    int fd;
    bool timedOut = false;
};

// Reads the raster pipe, giving up when the job is cancelled or the child
// stays silent too long.
ssize_t readRaster(void *context, unsigned char *buffer, size_t length) {
    PipeReader &reader = *static_cast<PipeReader *>(context);
    int idle = 0;
    for (;;) {
        if (papplJobIsCanceled(reader.job)) {
            return -1;
        }
        pollfd poller{reader.fd, POLLIN, 0};
        // Waits in steps of one second so that a cancelled job is noticed soon. Each empty step
        // adds one to idle, and 120 in a row give up; the count starts again with the next call.
        const int ready = poll(&poller, 1, 1000);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready == 0) {
            if (++idle >= idleLimitSeconds) {
                reader.timedOut = true;
                return -1;
            }
            continue;
        }
        // Also reached when the child has closed its end: read then returns 0, the end of the
        // stream.
        const ssize_t got = read(reader.fd, buffer, length);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        return got;
    }
}

// Formats a page size in points for the command line: 595.276 becomes "595.28".
std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof(text), "%.2f", value);
    return text;
}

// Starts Ghostscript on `filename` with an argument list (no shell): 8-bit
// PWG raster on standard output at the job's resolution and media size.
bool startGhostscript(pappl_job_t *job, const pappl_pr_options_t &options, const char *filename, Child &child) {
    const cups_page_header2_t &header = options.header;
    // Gray, white and black spaces all ask for 18 below, and every other space, CMYK among them,
    // for 19.
    const bool gray = header.cupsColorSpace == CUPS_CSPACE_SW || header.cupsColorSpace == CUPS_CSPACE_W ||
                      header.cupsColorSpace == CUPS_CSPACE_K;
    // -sstdout=%stderr sends what the document itself prints to standard error; on standard output
    // it would land in the middle of the raster.
    std::vector<std::string> args = {
        "gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-dNOINTERPOLATE", "-sstdout=%stderr",
        "-sDEVICE=pwgraster",
        "-r" + std::to_string(header.HWResolution[0]) + "x" + std::to_string(header.HWResolution[1]),
        std::string("-dcupsColorSpace=") + (gray ? "18" : "19"), "-dcupsBitsPerColor=8",
        "-dDEVICEWIDTHPOINTS=" + number(header.cupsPageSize[0]),
        "-dDEVICEHEIGHTPOINTS=" + number(header.cupsPageSize[1]), "-dFIXEDMEDIA", "-dPDFFitPage",
        "-sOutputFile=%stdout"};
    if (options.first_page > 1) {
        args.push_back("-dFirstPage=" + std::to_string(options.first_page));
    }
    // A last page of 0 or 0x7fffffff sets no upper bound, so the option is left out.
    if (options.last_page > 0 && options.last_page < 0x7fffffff) {
        args.push_back("-dLastPage=" + std::to_string(options.last_page));
    }
    args.push_back("-f");
    args.push_back(filename);

    int pipeFds[2];
    // Close-on-exec keeps both ends out of other programs the server starts. A write end held open
    // elsewhere would delay the end of the stream after Ghostscript has quit.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "Unable to create a pipe: %s", std::strerror(errno));
        return false;
    }
    child.messagesPath = std::string(papplGetTempDir()) + "/inkband-gs-XXXXXX";
    // mkostemp replaces the XXXXXX in place and needs a writable, terminated buffer; the final
    // name is copied back so that the file can be removed later.
    std::vector<char> pathBuffer(child.messagesPath.begin(), child.messagesPath.end());
    pathBuffer.push_back('\0');
    child.messages = mkostemp(pathBuffer.data(), O_CLOEXEC);
    child.messagesPath = pathBuffer.data();
    if (child.messages < 0) {
        papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "Unable to create a temporary file: %s", std::strerror(errno));
        close(pipeFds[0]);
        close(pipeFds[1]);
        child.messagesPath.clear();
        return false;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, child.messages, 2);
    // Runs after the two dup2 steps, so the child keeps only descriptors 0 to 2 and inherits none
    // of the server's sockets or files.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    std::vector<char *> argv;
    // These pointers lead into the strings of args, which must stay unchanged until posix_spawn
    // returns.
    for (std::string &arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    const int spawned = posix_spawn(&child.pid, INKBAND_GHOSTSCRIPT, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent has to drop its own write end, or reading the pipe would never reach the end of
    // the stream.
    close(pipeFds[1]);
    // posix_spawn returns the error number, hence strerror(spawned) and not errno. The message
    // file stays in child for finishGhostscript to remove.
    if (spawned != 0) {
        papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "Unable to start %s: %s", INKBAND_GHOSTSCRIPT, std::strerror(spawned));
        close(pipeFds[0]);
        child.pid = -1;
        return false;
    }
    child.output = pipeFds[0];
    papplLogJob(job, PAPPL_LOGLEVEL_DEBUG, "Started %s (pid %d) for '%s'.", INKBAND_GHOSTSCRIPT,
                static_cast<int>(child.pid), filename);
    return true;
}

// Waits for the child (killing it first when `kill` is set), logs what it
// wrote to standard error and removes the temporary file.  Returns whether
// it ended with status 0.
bool finishGhostscript(pappl_job_t *job, Child &child, bool stop) {
    // Closed before the wait: a child still writing then gets a broken pipe, where it could
    // otherwise block on a full one and keep waitpid from returning.
    if (child.output >= 0) {
        close(child.output);
        child.output = -1;
    }
    bool success = false;
    if (child.pid > 0) {
        if (stop) {
            kill(child.pid, SIGKILL);
        }
        int status = 0;
        // An interrupted wait is repeated, so that status is filled in and no zombie remains.
        while (waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
        }
        success = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (!success) {
            papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "Ghostscript ended with %s %d.",
                        WIFEXITED(status) ? "status" : "signal",
                        WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status));
        }
        child.pid = -1;
    }
    if (child.messages >= 0) {
        char text[1024];
        // The child's standard error shares this descriptor's file offset, which now stands after
        // its last message, so the text is read from offset 0. Only the first 1023 bytes are
        // logged.
        const ssize_t got = pread(child.messages, text, sizeof(text) - 1, 0);
        if (got > 0) {
            text[got] = '\0';
            for (char *line = std::strtok(text, "\n"); line; line = std::strtok(nullptr, "\n")) {
                papplLogJob(job, success ? PAPPL_LOGLEVEL_DEBUG : PAPPL_LOGLEVEL_ERROR, "Ghostscript: %s", line);
            }
        }
        close(child.messages);
        child.messages = -1;
    }
    if (!child.messagesPath.empty()) {
        unlink(child.messagesPath.c_str());
        child.messagesPath.clear();
    }
    return success;
}

// The flags are separate because one alone proves little: ok also holds for a stream without a
// single page, which is why pdfFilter checks gsOk and the page count too.
struct CopyResult {
    bool spawned = false;  // Ghostscript was started
    bool ok = false;       // every page it sent was printed whole
    bool gsOk = false;     // Ghostscript ended with status 0
    bool timedOut = false; // it stayed silent too long
};

// Renders the document once through Ghostscript and prints its pages,
// counting them on from `pages`.  `started` tells whether the job has been
// started on the device (the first copy that yields a raster starts it).

CopyResult printCopy(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device, bool &started,
                     unsigned &pages) {
    CopyResult result;
    Child child;
    if (!startGhostscript(job, *options, papplJobGetFilename(job), child)) {
        finishGhostscript(job, child, true);
        return result;
    }
    result.spawned = true;
    PipeReader reader{job, child.output};
    cups_raster_t *raster = cupsRasterOpenIO(readRaster, &reader, CUPS_RASTER_READ);
    bool ok = raster != nullptr;
    if (ok && !started) {
        // A failed start leaves started false, so pdfFilter does not end a job that never began.
        ok = started = startJob(job, options, device);
    }
    cups_page_header2_t header;
    std::vector<unsigned char> line;
    while (ok && !papplJobIsCanceled(job) && cupsRasterReadHeader2(raster, &header)) {
        ++pages;
        // From here on the job functions see the layout Ghostscript really sent, not the one asked
        // for; pdfFilter restores the job's header before the next copy.
        options->header = header;
        if (!startPage(job, options, device, pages)) {
            ok = false;
            break;
        }
        line.assign(header.cupsBytesPerLine, 0);
        unsigned y = 0;
        for (; y < header.cupsHeight && !papplJobIsCanceled(job); ++y) {
            // A short read leaves y below cupsHeight, which marks the page as failed further down.
            if (cupsRasterReadPixels(raster, line.data(), header.cupsBytesPerLine) != header.cupsBytesPerLine) {
                break;
            }
            writeLine(job, options, device, y, line.data());
        }
        // endPage stands first in the condition so that a page once started is also ended when its
        // lines were cut short.
        ok = endPage(job, options, device, pages) && y == header.cupsHeight;
        papplJobSetImpressionsCompleted(job, 1);
    }
    if (raster) {
        cupsRasterClose(raster);
    }
    // The child is killed only after a failure or a cancellation; otherwise it ends by itself and
    // its exit status counts.
    result.gsOk = finishGhostscript(job, child, !ok || papplJobIsCanceled(job));
    result.ok = ok;
    result.timedOut = reader.timedOut;
    return result;
}

} // namespace

bool pdfFilter(pappl_job_t *job, pappl_device_t *device, void *data) {
    (void)data;
    pappl_pr_driver_data_t driver;
    papplPrinterGetDriverData(papplJobGetPrinter(job), &driver);
    const bool color = (driver.color_supported & PAPPL_COLOR_MODE_COLOR) != 0;
    pappl_pr_options_t *options = papplJobCreatePrintOptions(job, 0, color);
    if (!options) {
        return false;
    }
    // Ghostscript's raster holds one copy of the document, so each copy is
    // rendered again (collated copies, as PAPPL prints those of an image).
    const int copies = std::max(1, options->copies);
    bool started = false;
    bool ok = true;
    bool spawned = true;
    unsigned pages = 0;
    unsigned pagesPerCopy = 0;
    const cups_page_header2_t jobHeader = options->header;
    for (int copy = 1; ok && copy <= copies && !papplJobIsCanceled(job); ++copy) {
        const unsigned before = pages;
        options->header = jobHeader; // each copy is asked for as the first was
        const CopyResult result = printCopy(job, options, device, started, pages);
        spawned = result.spawned;
        if (result.timedOut) {
            papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "Ghostscript produced nothing for %d seconds.", idleLimitSeconds);
        }
        if (papplJobIsCanceled(job)) {
            break;
        }
        const unsigned rendered = pages - before;
        if (result.ok && (!result.gsOk || rendered == 0)) {
            papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "The PDF document could not be rendered (%u pages).", rendered);
        }
        // Every copy must have as many pages as the one before. With three pages and two copies,
        // pages goes from 0 to 3 to 6 and rendered is 3 both times; a second copy of two pages
        // would fail the job.
        ok = result.ok && result.gsOk && rendered > 0 && (copy == 1 || rendered == pagesPerCopy);
        pagesPerCopy = rendered;
    }
    // Done after failures and cancellations too, so that a started job is always ended on the
    // device.
    if (started) {
        endJob(job, options, device);
    }
    papplJobDeletePrintOptions(options);
    // Comes before the check of ok, so a cancelled job gets no error reason even if its last page
    // was cut short.
    if (papplJobIsCanceled(job)) {
        return true;
    }
    if (!ok) {
        // If Ghostscript ran, the document is blamed; if it could not be started, the system is.
        papplJobSetReasons(job, spawned ? PAPPL_JREASON_DOCUMENT_FORMAT_ERROR : PAPPL_JREASON_ABORTED_BY_SYSTEM,
                           PAPPL_JREASON_NONE);
        return false;
    }
    // Counts the pages of one copy: 3 in the example above, not 6.
    papplJobSetImpressions(job, static_cast<int>(pagesPerCopy));
    return true;
}

} // namespace inkband::printer
