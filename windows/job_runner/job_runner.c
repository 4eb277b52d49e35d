/*
 * job_runner: drives a fixed set of print jobs through the library's exported
 * entry points, loaded at run time, and writes each job's stream to a file.
 *
 *     job_runner LIBRARY OUTDIR
 *
 * LIBRARY is libinkband.so (loaded with dlopen) or inkband.dll (loaded with
 * LoadLibrary).  The same source builds for Linux and for Windows, and the
 * same jobs must give the same files on both: OUTDIR/NN-name.stream holds the
 * concatenation of all segments of job NN in order, and OUTDIR/results.txt
 * holds one line per job with how far it got and what it produced.
 *
 * On Windows every entry point is also looked up by its ordinal, which must
 * give the address that the lookup by name gives.
 *
 * Line content comes from a small fixed pseudo-random generator, so every
 * run produces the same calls.  Every result code is checked: a job stops at
 * the first unexpected result, which results.txt records, and the run fails
 * (exit status 1).  So does an output list that breaks the rules of the
 * header, or a change to the caller's bytes where the layout reads them only.
 */
#include <inkband/inkband.h>

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <dlfcn.h>
#endif

/* ------------------------------------------------------------------------ */
/* The entry points, loaded by name                                          */
/* ------------------------------------------------------------------------ */

typedef void (*AnyFn)(void);
typedef void (*CloseFn)(OutputContext **);
typedef ResultCode (*StubFn)(OutputContext **);
typedef ResultCode (*OpenFn)(OutputContext **);
typedef ResultCode (*InitTwoFn)(OutputContext **, const JobParams *, int16_t);
typedef ResultCode (*InitPartFn)(OutputContext **, const JobParams *);
typedef ResultCode (*ProduceThreeFn)(OutputContext **, const LineInput *, OutputDescriptor **);
typedef ResultCode (*CompleteThreeFn)(OutputContext **);
typedef ResultCode (*FlushThreeFn)(OutputContext **, OutputDescriptor **);
typedef ResultCode (*FormFeedThreeFn)(OutputContext **, OutputDescriptor **, int32_t);

/* The pointer types above are exactly those of the header's declarations. */
#define SAME_TYPE(fn, type) _Static_assert(_Generic(&fn, type: 1, default: 0), #fn " has type " #type)
SAME_TYPE(OutputClose, CloseFn);
SAME_TYPE(OutputComplete, StubFn);
SAME_TYPE(OutputCompleteThree, CompleteThreeFn);
SAME_TYPE(OutputFlush, StubFn);
SAME_TYPE(OutputFlushThree, FlushThreeFn);
SAME_TYPE(OutputFormFeed, StubFn);
SAME_TYPE(OutputFormFeedThree, FormFeedThreeFn);
SAME_TYPE(OutputInit, StubFn);
SAME_TYPE(OutputInitPart, InitPartFn);
SAME_TYPE(OutputInitTwo, InitTwoFn);
SAME_TYPE(OutputOpen, OpenFn);
SAME_TYPE(OutputProduce, StubFn);
SAME_TYPE(OutputProduceThree, ProduceThreeFn);
SAME_TYPE(OutputProduceTwo, StubFn);

/* The export table, in ordinal order: entry i has ordinal i + 1. */
enum { entryCount = 14 };
static const char *const entryNames[entryCount] = {
    "OutputClose",    "OutputComplete",     "OutputCompleteThree", "OutputFlush",      "OutputFlushThree",
    "OutputFormFeed", "OutputFormFeedThree", "OutputInit",         "OutputInitPart",   "OutputInitTwo",
    "OutputOpen",     "OutputProduce",      "OutputProduceThree",  "OutputProduceTwo",
};

typedef struct Api {
    CloseFn close;
    StubFn complete;
    CompleteThreeFn completeThree;
    StubFn flush;
    FlushThreeFn flushThree;
    StubFn formFeed;
    FormFeedThreeFn formFeedThree;
    StubFn init;
    InitPartFn initPart;
    InitTwoFn initTwo;
    OpenFn open;
    StubFn produce;
    ProduceThreeFn produceThree;
    StubFn produceTwo;
} Api;

static Api api;

static int loadApi(const char *path) {
    AnyFn procs[entryCount];
#ifdef _WIN32
    HMODULE module = LoadLibraryA(path);
    if (module == NULL) {
        fprintf(stderr, "job_runner: LoadLibrary(%s) failed: error %lu\n", path, (unsigned long)GetLastError());
        return 0;
    }
    for (int i = 0; i < entryCount; ++i) {
        procs[i] = (AnyFn)GetProcAddress(module, entryNames[i]);
        AnyFn byOrdinal = (AnyFn)GetProcAddress(module, MAKEINTRESOURCEA(i + 1));
        if (procs[i] == NULL || procs[i] != byOrdinal) {
            fprintf(stderr, "job_runner: %s: the lookups by name and by ordinal %d differ\n", entryNames[i], i + 1);
            return 0;
        }
    }
    if (GetProcAddress(module, MAKEINTRESOURCEA(entryCount + 1)) != NULL) {
        fprintf(stderr, "job_runner: ordinal %d is exported\n", entryCount + 1);
        return 0;
    }
#else
    void *module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (module == NULL) {
        fprintf(stderr, "job_runner: dlopen(%s) failed: %s\n", path, dlerror());
        return 0;
    }
    for (int i = 0; i < entryCount; ++i) {
        void *symbol = dlsym(module, entryNames[i]);
        if (symbol == NULL) {
            fprintf(stderr, "job_runner: %s not found\n", entryNames[i]);
            return 0;
        }
        memcpy(&procs[i], &symbol, sizeof procs[i]);
    }
#endif
    api.close = (CloseFn)procs[0];
    api.complete = (StubFn)procs[1];
    api.completeThree = (CompleteThreeFn)procs[2];
    api.flush = (StubFn)procs[3];
    api.flushThree = (FlushThreeFn)procs[4];
    api.formFeed = (StubFn)procs[5];
    api.formFeedThree = (FormFeedThreeFn)procs[6];
    api.init = (StubFn)procs[7];
    api.initPart = (InitPartFn)procs[8];
    api.initTwo = (InitTwoFn)procs[9];
    api.open = (OpenFn)procs[10];
    api.produce = (StubFn)procs[11];
    api.produceThree = (ProduceThreeFn)procs[12];
    api.produceTwo = (StubFn)procs[13];
    return 1;
}

/* ------------------------------------------------------------------------ */
/* The jobs                                                                  */
/* ------------------------------------------------------------------------ */

enum PageKind {
    pageMixed, /* gaps, blank bands, single-plane bands, null data, narrow lines */
    pageDense, /* every line, every plane inked */
    pageEmpty, /* no line at all */
    pageBlank, /* every line given, none with ink */
    pageFar,   /* a few lines, a gap of more than 40 full skip commands, a few lines */
};

typedef struct PageRecipe {
    enum PageKind kind;
    int16_t lineWidth;
    int32_t lineCount;
} PageRecipe;

enum { maxPages = 5 };

typedef struct JobRecipe {
    const char *name;
    int16_t selectCode, levelSelect, planeSelect, layoutSelect;
    int inputPlanes;
    int bits[4];   /* bits per pixel of each input plane */
    int levels[4]; /* pixel values each input plane uses */
    int blackPlane; /* the plane that may carry ink alone in a band; -1: any */
    int rewritesInput; /* the six-plane layout may rewrite the caller's bytes */
    uint32_t seed;
    int pageCount;
    PageRecipe pages[maxPages];
} JobRecipe;

static const JobRecipe jobs[] = {
    {"three-planes-1bit", 0, 15, 1, 0, 3, {1, 1, 1}, {2, 2, 2}, -1, 0, 0x1001u, 4,
     {{pageMixed, 720, 300}, {pageEmpty, 720, 0}, {pageDense, 333, 45}, {pageBlank, 720, 40}}},
    {"three-planes-2bit", 0, 10, 1, 0, 3, {2, 2, 1}, {3, 3, 2}, -1, 0, 0x2002u, 2,
     {{pageMixed, 500, 260}, {pageFar, 500, 0}}},
    {"three-planes-2bit-4levels", 54, 5, 1, 0, 3, {2, 2, 2}, {4, 4, 4}, -1, 0, 0x3003u, 2,
     {{pageMixed, 611, 200}, {pageDense, 611, 24}}},
    {"one-plane-1bit", 0, 15, 2, 2, 1, {1}, {2}, 0, 0, 0x4004u, 4,
     {{pageMixed, 1000, 300}, {pageDense, 999, 33}, {pageEmpty, 1000, 0}, {pageMixed, 64, 80}}},
    {"one-plane-2bit", 0, 5, 2, 2, 1, {2}, {3}, 0, 0, 0x5005u, 2,
     {{pageMixed, 800, 240}, {pageBlank, 800, 17}}},
    {"four-planes-1bit", 0, 15, 4, 0, 4, {1, 1, 1, 1}, {2, 2, 2, 2}, 3, 0, 0x6006u, 3,
     {{pageMixed, 640, 280}, {pageBlank, 640, 9}, {pageMixed, 200, 120}}},
    {"four-planes-2bit", 0, 5, 4, 0, 4, {2, 2, 2, 2}, {4, 4, 3, 3}, 3, 0, 0x7007u, 3,
     {{pageDense, 480, 40}, {pageMixed, 480, 220}, {pageFar, 480, 0}}},
    {"six-planes-4bit", 50, 0, 1, 0, 3, {4, 4, 4}, {8, 8, 8}, -1, 1, 0x8008u, 5,
     {{pageMixed, 400, 260}, {pageDense, 400, 30}, {pageEmpty, 400, 0}, {pageMixed, 150, 90}, {pageBlank, 400, 12}}},
};
enum { jobCount = (int)(sizeof jobs / sizeof jobs[0]) };

/* xorshift32: a fixed generator, the same on every platform. */
static uint32_t rngState;
static uint32_t next32(void) {
    uint32_t x = rngState;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    rngState = x;
    return x;
}
static int below(int n) { return n <= 1 ? 0 : (int)(next32() % (uint32_t)n); }

/* ------------------------------------------------------------------------ */
/* One job's bookkeeping                                                     */
/* ------------------------------------------------------------------------ */

typedef struct Run {
    const JobRecipe *job;
    OutputContext *context;
    uint8_t *stream;
    size_t streamLength, streamCapacity;
    long calls, segments;
    int page;
    int32_t line;
    int stopped;     /* a call did not succeed */
    char stop[160];  /* which call, for results.txt */
    int failed;      /* an unexpected result or a broken output list */
} Run;

static int failures = 0;

static void fail(Run *run, const char *format, ...) {
    va_list args;
    va_start(args, format);
    fprintf(stderr, "job_runner: %s, page %d, line %ld: ", run->job->name, run->page, (long)run->line);
    vfprintf(stderr, format, args);
    fputc('\n', stderr);
    va_end(args);
    run->failed = 1;
    ++failures;
}

/* A call that must succeed: 1 when it did; records the stop otherwise. */
static int succeeded(Run *run, const char *call, ResultCode result, ResultCode expected) {
    ++run->calls;
    if (result == expected) {
        return 1;
    }
    snprintf(run->stop, sizeof run->stop, "%s returned %d at page %d line %ld", call, (int)result, run->page,
             (long)run->line);
    run->stopped = 1;
    fail(run, "%s returned %d, expected %d", call, (int)result, (int)expected);
    return 0;
}

/* A call that must be refused with `expected`. */
static void refused(Run *run, const char *call, ResultCode result, ResultCode expected) {
    ++run->calls;
    if (result != expected) {
        fail(run, "%s returned %d, expected %d", call, (int)result, (int)expected);
    }
}

static void append(Run *run, const uint8_t *data, size_t length) {
    if (run->streamLength + length > run->streamCapacity) {
        size_t capacity = run->streamCapacity == 0 ? 65536 : run->streamCapacity;
        while (run->streamLength + length > capacity) {
            capacity *= 2;
        }
        uint8_t *grown = realloc(run->stream, capacity);
        if (grown == NULL) {
            fprintf(stderr, "job_runner: out of memory\n");
            exit(1);
        }
        run->stream = grown;
        run->streamCapacity = capacity;
    }
    memcpy(run->stream + run->streamLength, data, length);
    run->streamLength += length;
}

/* Sends the segments of a producing call, checking the output list. */
static void sendSegments(Run *run, const OutputDescriptor *descriptor) {
    if (descriptor == NULL) {
        fail(run, "no descriptor stored");
        return;
    }
    for (size_t i = 0; i < sizeof descriptor->reserved; ++i) {
        if (descriptor->reserved[i] != 0) {
            fail(run, "descriptor reserved byte %u is %u", (unsigned)i, (unsigned)descriptor->reserved[i]);
        }
    }
    if (descriptor->segmentCount < 0 || descriptor->segmentCount > 88 ||
        (descriptor->segmentCount > 0 && descriptor->segments == NULL)) {
        fail(run, "bad output list: %d segments at %p", (int)descriptor->segmentCount,
             (const void *)descriptor->segments);
        return;
    }
    for (int i = 0; i < descriptor->segmentCount; ++i) {
        const OutputSegment *segment = &descriptor->segments[i];
        if (segment->length >= 65536 || segment->reserved != 0 || (segment->length > 0 && segment->data == NULL)) {
            fail(run, "bad segment %d: length %lu, reserved %lu", i, (unsigned long)segment->length,
                 (unsigned long)segment->reserved);
            return;
        }
        if (segment->length > 0) {
            append(run, segment->data, segment->length);
        }
    }
    run->segments += descriptor->segmentCount;
}

/* ------------------------------------------------------------------------ */
/* Raster lines                                                              */
/* ------------------------------------------------------------------------ */

enum { maxLineBytes = 1024 };

typedef struct LineBuffers {
    uint8_t bytes[4][maxLineBytes];
    uint8_t copy[4][maxLineBytes];
    size_t length[4];
} LineBuffers;

static void putPixel(uint8_t *bytes, int bits, int pixel, int value) {
    const int bit = pixel * bits;
    const int shift = 8 - bits - bit % 8;
    bytes[bit / 8] = (uint8_t)(bytes[bit / 8] | (value << shift));
}

/* Fills plane p of the line with ink between random blank ends. */
static void inkedPlane(const JobRecipe *job, int p, PlaneLine *plane, uint8_t *bytes, int16_t width, int dense) {
    const int bits = job->bits[p];
    const int levels = job->levels[p];
    memset(bytes, 0, maxLineBytes);
    int16_t left = 0;
    int16_t right = 0;
    if (!dense || below(3) == 0) {
        left = (int16_t)below(width / 3);
        right = (int16_t)below(width / 3);
    }
    if (below(40) == 0) {
        right = (int16_t)(width - left); /* an empty pixel range */
    }
    int pixel = left;
    const int end = width - right;
    while (pixel < end) {
        int run = below(4) == 0 ? 1 + below(60) : 1 + below(6);
        if (run > end - pixel) {
            run = end - pixel;
        }
        const int noise = dense ? below(2) : below(3) == 0;
        const int value = below(levels);
        for (int i = 0; i < run; ++i) {
            putPixel(bytes, bits, pixel + i, noise ? below(levels) : value);
        }
        pixel += run;
    }
    plane->data = bytes;
    plane->width = width;
    plane->leftBlank = left;
    plane->rightBlank = right;
}

/* A plane without ink, in one of the forms a caller may give it. */
static void blankPlane(PlaneLine *plane, uint8_t *bytes, int16_t width) {
    switch (below(4)) {
    case 0: /* null data */
        plane->data = NULL;
        plane->leftBlank = width;
        break;
    case 1: /* leftBlank == width: nothing is read, whatever the bytes hold */
        memset(bytes, 0xA5, maxLineBytes);
        plane->data = bytes;
        plane->leftBlank = width;
        break;
    default: /* zero pixels over the whole width */
        memset(bytes, 0, maxLineBytes);
        plane->data = bytes;
        plane->leftBlank = 0;
        break;
    }
    plane->width = width;
    plane->rightBlank = 0;
}

/* Gives one line; 1 while the job goes on. */
static int produce(Run *run, LineInput *line, LineBuffers *buffers) {
    const JobRecipe *job = run->job;
    line->lineNumber = run->line;
    for (int p = 0; p < job->inputPlanes; ++p) {
        const PlaneLine *plane = &line->planes[p];
        buffers->length[p] = 0;
        if (plane->data != NULL && plane->leftBlank < plane->width) {
            buffers->length[p] = ((size_t)plane->width * (size_t)job->bits[p] + 7) / 8;
            memcpy(buffers->copy[p], plane->data, buffers->length[p]);
        }
    }
    OutputDescriptor *descriptor = NULL;
    if (!succeeded(run, "OutputProduceThree", api.produceThree(&run->context, line, &descriptor), rcOk)) {
        return 0;
    }
    sendSegments(run, descriptor);
    if (!job->rewritesInput) {
        for (int p = 0; p < job->inputPlanes; ++p) {
            if (buffers->length[p] > 0 && memcmp(buffers->copy[p], line->planes[p].data, buffers->length[p]) != 0) {
                fail(run, "plane %d: the caller's bytes were changed", p);
            }
        }
    }
    return succeeded(run, "OutputCompleteThree", api.completeThree(&run->context), rcOk);
}

/* Fills every plane of the line; `mask` says which planes get ink. */
static void fillLine(const JobRecipe *job, LineInput *line, LineBuffers *buffers, unsigned mask, int16_t width,
                     int dense) {
    memset(line, 0, sizeof *line);
    for (int p = 0; p < job->inputPlanes; ++p) {
        if ((mask >> p) & 1u) {
            inkedPlane(job, p, &line->planes[p], buffers->bytes[p], width, dense);
        } else {
            blankPlane(&line->planes[p], buffers->bytes[p], width);
        }
    }
}

/* Gives the lines of one page; 1 while the job goes on. */
static int producePage(Run *run, const PageRecipe *page, LineBuffers *buffers) {
    const JobRecipe *job = run->job;
    const unsigned all = (1u << job->inputPlanes) - 1u;
    LineInput line;
    switch (page->kind) {
    case pageEmpty:
        return 1;
    case pageDense:
    case pageBlank:
        for (run->line = 0; run->line < page->lineCount; ++run->line) {
            fillLine(job, &line, buffers, page->kind == pageDense ? all : 0u, page->lineWidth, 1);
            if (!produce(run, &line, buffers)) {
                return 0;
            }
        }
        return 1;
    case pageFar: {
        /* 41 full skip commands of 32767 bands, and some more bands. */
        static const int32_t numbers[] = {0, 1, 9, 8 * 32767 * 41 + 8 * 5 + 3, 8 * 32767 * 41 + 8 * 6, 8 * 32767 * 41 + 8 * 6 + 7};
        for (size_t i = 0; i < sizeof numbers / sizeof numbers[0]; ++i) {
            run->line = numbers[i];
            fillLine(job, &line, buffers, all, page->lineWidth, 0);
            if (!produce(run, &line, buffers)) {
                return 0;
            }
        }
        return 1;
    }
    case pageMixed:
        break;
    }
    /* Mixed: each band gets a kind, each line of it may be left out. */
    unsigned mask = all;
    int32_t kindBand = -1;
    for (run->line = below(20); run->line < page->lineCount; ++run->line) {
        const int32_t band = run->line / 8;
        if (band != kindBand) {
            kindBand = band;
            const int kind = below(12);
            if (kind == 0) { /* leave out the rest of the band and the next one or many */
                run->line = (band + 1 + (below(4) == 0 ? 2 + below(10) : below(2))) * 8 + 7;
                continue;
            }
            if (kind == 1) {
                mask = 0u; /* lines given, none with ink */
            } else if (kind <= 4) {
                const int only = job->blackPlane >= 0 && kind <= 3 ? job->blackPlane : below(job->inputPlanes);
                mask = 1u << only; /* one plane only */
            } else {
                mask = all;
            }
        }
        if (below(6) == 0) {
            continue; /* a line left out */
        }
        unsigned lineMask = mask;
        for (int p = 0; p < job->inputPlanes; ++p) {
            if (below(5) == 0) {
                lineMask &= ~(1u << p);
            }
        }
        int16_t width = page->lineWidth;
        if (below(7) == 0) {
            width = (int16_t)(width - below(24));
        }
        fillLine(job, &line, buffers, lineMask, width, 0);
        if (!produce(run, &line, buffers)) {
            return 0;
        }
    }
    return 1;
}

static void runJob(Run *run) {
    const JobRecipe *job = run->job;
    JobParams params;
    memset(&params, 0, sizeof params);
    params.selectCode = job->selectCode;
    params.levelSelect = job->levelSelect;
    params.planeSelect = job->planeSelect;
    params.layoutSelect = job->layoutSelect;
    params.lineWidth = job->pages[0].lineWidth;
    OutputDescriptor *descriptor = NULL;
    run->page = -1;
    run->line = -1;

    if (!succeeded(run, "OutputOpen", api.open(&run->context), rcOpened)) {
        return;
    }
    refused(run, "OutputInit", api.init(&run->context), rcInvalid);
    refused(run, "OutputProduce", api.produce(&run->context), rcInvalid);
    refused(run, "OutputProduceTwo", api.produceTwo(&run->context), rcInvalid);
    refused(run, "OutputFlush", api.flush(&run->context), rcInvalid);
    refused(run, "OutputFormFeed", api.formFeed(&run->context), rcInvalid);
    refused(run, "OutputComplete", api.complete(&run->context), rcInvalid);
    refused(run, "OutputFlushThree before OutputInitTwo", api.flushThree(&run->context, &descriptor), rcOutOfOrder);
    refused(run, "OutputInitTwo with interface 494", api.initTwo(&run->context, &params, 494), rcInvalid);
    if (descriptor != NULL) {
        fail(run, "a refused call stored a descriptor");
    }

    if (succeeded(run, "OutputInitTwo", api.initTwo(&run->context, &params, inkbandInterfaceNumber), rcOk)) {
        refused(run, "second OutputInitTwo", api.initTwo(&run->context, &params, inkbandInterfaceNumber),
                rcStateError);
        LineBuffers *buffers = malloc(sizeof *buffers);
        if (buffers == NULL) {
            fprintf(stderr, "job_runner: out of memory\n");
            exit(1);
        }
        rngState = job->seed;
        int going = 1;
        for (run->page = 0; going && run->page < job->pageCount; ++run->page) {
            const PageRecipe *page = &job->pages[run->page];
            params.lineWidth = page->lineWidth;
            run->line = -1;
            going = succeeded(run, "OutputInitPart", api.initPart(&run->context, &params), rcOk) &&
                    producePage(run, page, buffers);
            if (!going) {
                break;
            }
            run->line = -1;
            descriptor = NULL;
            going = succeeded(run, "OutputFlushThree", api.flushThree(&run->context, &descriptor), rcOk);
            if (going) {
                sendSegments(run, descriptor);
                going = succeeded(run, "OutputCompleteThree after flush", api.completeThree(&run->context), rcOk);
            }
        }
        if (going) {
            refused(run, "OutputFormFeedThree in a normal job",
                    api.formFeedThree(&run->context, &descriptor, 10), rcStateError);
        }
        free(buffers);
    }
    api.close(&run->context);
}

/* ------------------------------------------------------------------------ */
/* Files                                                                     */
/* ------------------------------------------------------------------------ */

static int writeFile(const char *path, const void *data, size_t length) {
    FILE *file = fopen(path, "wb");
    if (file == NULL) {
        fprintf(stderr, "job_runner: cannot write %s\n", path);
        return 0;
    }
    const int ok = fwrite(data, 1, length, file) == length;
    return fclose(file) == 0 && ok;
}

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: job_runner LIBRARY OUTDIR\n");
        return 2;
    }
    const char *library = argv[1];
    const char *outdir = argv[2];
    if (!loadApi(library)) {
        return 1;
    }

    char *results = NULL;
    size_t resultsLength = 0;
    int unfinished = 0;
    for (int j = 0; j < jobCount; ++j) {
        Run run;
        memset(&run, 0, sizeof run);
        run.job = &jobs[j];
        runJob(&run);
        unfinished += run.stopped;

        char path[1024];
        snprintf(path, sizeof path, "%s/%02d-%s.stream", outdir, j + 1, run.job->name);
        if (!writeFile(path, run.stream, run.streamLength)) {
            return 1;
        }
        char summary[512];
        const int n = snprintf(summary, sizeof summary, "%02d %s: %s%s, %ld calls, %ld segments, %lu bytes\n", j + 1,
                               run.job->name, run.stopped ? "stopped: " : "completed", run.stopped ? run.stop : "",
                               run.calls, run.segments, (unsigned long)run.streamLength);
        char *grown = realloc(results, resultsLength + (size_t)n + 1);
        if (grown == NULL) {
            return 1;
        }
        results = grown;
        memcpy(results + resultsLength, summary, (size_t)n + 1);
        resultsLength += (size_t)n;
        free(run.stream);
    }
    char path[1024];
    snprintf(path, sizeof path, "%s/results.txt", outdir);
    if (!writeFile(path, results, resultsLength)) {
        return 1;
    }
    free(results);
    fprintf(stderr, "job_runner: %d jobs, %d completed, %d failures\n", jobCount, jobCount - unfinished, failures);
    return failures == 0 ? 0 : 1;
}
