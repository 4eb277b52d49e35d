// rastertoinkband: the CUPS filter that turns CUPS raster into the printer's
// command stream.
//
//     rastertoinkband job-id user title copies options [file]
//
// Reads the raster from `file` or standard input and writes the printer
// stream to standard output; messages for the scheduler (INFO:, PAGE:,
// ERROR:, DEBUG:) go to standard error.  Every option reaches the filter in
// the page headers (see docs/cups.md), so it reads no PPD.  Exit status 0
// when every page was sent (or the job was cancelled), 1 on a failure.
// SIGTERM, the scheduler's cancel, ends the page in progress at its current
// line, flushed, so that the printer is left at a page boundary.  A print
// file that another program truncates while the filter reads it (mapped)
// ends the job the same way, with an ERROR: line and exit status 1.
#include <fcntl.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "raster_job.h"
#include "support.h"

namespace {

volatile std::sig_atomic_t cancelRequested = 0;
volatile std::sig_atomic_t inputShrank = 0;

extern "C" void onTerminate(int) { cancelRequested = 1; }

// The mapped print file: a page of it that the file no longer holds (it
// was truncated after it was mapped) faults with SIGBUS when read.
uint8_t *mappedStart = nullptr;
size_t mappedLength = 0;

// A read of the mapped file beyond its end: from the faulting page to the
// end of the mapping, zero pages take the file's place, so that the read
// goes on, and the job ends as a cancel does, at the current line.  Any
// other SIGBUS is what it would have been.
extern "C" void onBusError(int signal, siginfo_t *info, void *) {
    auto *at = static_cast<uint8_t *>(info->si_addr);
    if (mappedStart != nullptr && at >= mappedStart && at < mappedStart + mappedLength) {
        const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
        auto *from = reinterpret_cast<uint8_t *>(reinterpret_cast<uintptr_t>(at) & ~(page - 1));
        if (mmap(from, static_cast<size_t>(mappedStart + mappedLength - from), PROT_READ,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED) {
            inputShrank = 1;
            cancelRequested = 1;
            return;
        }
    }
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
    raise(signal);
}

void installBusErrorHandler() {
    struct sigaction action {};
    action.sa_sigaction = onBusError;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO;
    sigaction(SIGBUS, &action, nullptr);
}

void installCancelHandler() {
    struct sigaction action {};
    action.sa_handler = onTerminate;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // no SA_RESTART: a blocked read returns at once
    sigaction(SIGTERM, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 6 || argc > 7) {
        std::fprintf(stderr, "Usage: %s job-id user title copies options [file]\n", argc > 0 ? argv[0] : "rastertoinkband");
        return 1;
    }
    int input = 0;
    if (argc == 7) {
        input = open(argv[6], O_RDONLY | O_CLOEXEC);
        if (input < 0) {
            std::fprintf(stderr, "ERROR: cannot open the print file \"%s\": %s\n", argv[6], std::strerror(errno));
            return 1;
        }
    }
    installCancelHandler();
#ifdef __GLIBC__
    // Every page allocates its bands and buffers afresh: the heap keeps
    // what a page freed for the next one instead of handing it back, which
    // the next page would take again one zeroed page fault at a time.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 128 << 20);
#endif

    inkband::cupsfilter::FilterIo io;
    // The raster may be read on a thread that the cancel's signal does not
    // interrupt: a read waits for data at most a tenth of a second before
    // it looks at the cancel flag again.
    io.read = [input](uint8_t *buffer, size_t length) -> long {
        for (;;) {
            if (cancelRequested) {
                return -1;
            }
            pollfd ready{input, POLLIN, 0};
            const int events = poll(&ready, 1, 100);
            if (events == 0 || (events < 0 && errno == EINTR)) {
                continue;
            }
            const ssize_t got = read(input, buffer, length);
            if (got >= 0 || errno != EINTR) {
                return static_cast<long>(got);
            }
        }
    };
    // A print file (the scheduler's spool file, or a file on standard
    // input) is mapped and read in place: the raster is then copied once,
    // not by the kernel into a buffer and again out of it.  A pipe is read.
    void *mapped = MAP_FAILED;
    size_t mappedSize = 0;
    struct stat status {};
    if (fstat(input, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0) {
        mappedSize = static_cast<size_t>(status.st_size);
        mapped = mmap(nullptr, mappedSize, PROT_READ, MAP_PRIVATE, input, 0);
        if (mapped != MAP_FAILED) {
            mappedStart = static_cast<uint8_t *>(mapped);
            mappedLength = mappedSize;
            installBusErrorHandler();
            madvise(mapped, mappedSize, MADV_SEQUENTIAL);
            io.input = static_cast<const uint8_t *>(mapped);
            io.inputSize = mappedSize;
        }
    }
    io.write = [](const uint8_t *data, size_t length) {
        while (length > 0) {
            const ssize_t put = write(1, data, length);
            if (put < 0) {
                if (errno == EINTR) {
                    continue; // a cancel still lets the page end
                }
                return false;
            }
            data += put;
            length -= static_cast<size_t>(put);
        }
        return true;
    };
    io.message = [](const std::string &line) {
        if (inputShrank && line.rfind("INFO: Job cancelled", 0) == 0) {
            return; // not cancelled: the ERROR: line says why it ended
        }
        std::fprintf(stderr, "%s\n", line.c_str());
        std::fflush(stderr);
    };
    io.cancelled = &cancelRequested;
    // As many threads as the cores the filter may run on (taskset, cgroup
    // CPU sets), for the reading and the imaging.
    io.imagingThreads = inkband::frontend::usableCores();
    // The scheduler gives each job its temporary directory.
    if (const char *tmpdir = std::getenv("TMPDIR"); tmpdir != nullptr && *tmpdir == '/') {
        io.spoolDirectory = tmpdir;
    }
    inkband::cupsfilter::FilterResult result = inkband::cupsfilter::runRasterJob(io);
    if (inputShrank) {
        std::fprintf(stderr,
                     "ERROR: the print file \"%s\" was cut short while it was read (from %zu bytes), after %d "
                     "page(s)\n",
                     argc == 7 ? argv[6] : "standard input", mappedSize, result.pages);
        result.exitStatus = 1;
    }
    if (mapped != MAP_FAILED) {
        munmap(mapped, mappedSize);
    }
    if (input != 0) {
        close(input);
    }
    return result.exitStatus;
}
