/*
 * inkband: the output stage of an inkjet printer driver.
 *
 * The caller hands over a rendered page one raster line at a time, already
 * separated into ink planes and reduced to 1, 2 or 4 bits per pixel.  The
 * library compresses every plane's line into a line record, gathers eight
 * lines into a band, and returns the printer command stream as a list of
 * byte ranges (segments) that point into the library's own blocks.
 *
 * A job runs:
 *
 *     OutputContext *ctx;
 *     OutputOpen(&ctx);                         512 on success
 *     OutputInitTwo(&ctx, &params, 495);        once per context
 *     for each page:
 *         OutputInitPart(&ctx, &params);
 *         for each raster line, in increasing line number:
 *             OutputProduceThree(&ctx, &line, &desc);
 *             send desc->segments[0 .. desc->segmentCount - 1] in order;
 *             OutputCompleteThree(&ctx);
 *         OutputFlushThree(&ctx, &desc);
 *         send the segments;
 *         OutputCompleteThree(&ctx);
 *     OutputClose(&ctx);
 *
 * Every entry point but OutputClose returns a 16-bit signed ResultCode;
 * callers look at the sign: negative is failure.  A refused or failed call
 * leaves the call-order state where it was.
 *
 * Threads: the library keeps no state outside its contexts and all of its
 * tables are constant, so different contexts may be driven from different
 * threads at the same time.  One context has no lock: the caller makes all
 * calls for one context from one thread at a time.
 *
 * Records that cross this boundary are little-endian with 8-byte pointers and
 * fixed byte offsets, checked at compile time below.
 */
#ifndef INKBAND_INKBAND_H
#define INKBAND_INKBAND_H

#include <stddef.h>
#include <stdint.h>

/*
 * The library's version.  The build reads these three lines (CMake's
 * project version, the shared library's SOVERSION is the major number), so
 * they are the one place it is written down.
 */
#define INKBAND_VERSION_MAJOR 1
#define INKBAND_VERSION_MINOR 0
#define INKBAND_VERSION_PATCH 0
#define INKBAND_VERSION_TEXT_(major, minor, patch) #major "." #minor "." #patch
#define INKBAND_VERSION_TEXT(major, minor, patch) INKBAND_VERSION_TEXT_(major, minor, patch)
/* "1.0.0" */
#define INKBAND_VERSION_STRING \
    INKBAND_VERSION_TEXT(INKBAND_VERSION_MAJOR, INKBAND_VERSION_MINOR, INKBAND_VERSION_PATCH)

#if defined(INKBAND_STATIC)
#define INKBAND_API
#elif defined(_WIN32)
/* The Windows DLL exports its names through a .def file with fixed ordinals. */
#define INKBAND_API
#elif defined(__GNUC__)
#define INKBAND_API __attribute__((visibility("default")))
#else
#define INKBAND_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------ */
/* Result codes                                                              */
/* ------------------------------------------------------------------------ */

typedef int16_t ResultCode;

#ifdef __cplusplus
#define INKBAND_RESULT(name, value) static constexpr ResultCode name = value;
#else
#define INKBAND_RESULT(name, value) enum { name = value };
#endif
INKBAND_RESULT(rcOk, 0)              /* success (the guarded entry points) */
INKBAND_RESULT(rcOpened, 512)        /* OutputOpen: context created */
INKBAND_RESULT(rcOpenFailed, -32256) /* OutputOpen: handle is null, or memory ran out */
INKBAND_RESULT(rcInvalid, -128)      /* no context; unsupported entry point; bad
                                        interface number, job parameters, page block,
                                        line geometry, line order, or a line too large
                                        for its band (see each entry point) */
INKBAND_RESULT(rcNoMemory, -108)     /* a block could not be allocated */
INKBAND_RESULT(rcOutOfOrder, -256)   /* the call is not allowed in the current state */
INKBAND_RESULT(rcStateError, -1)     /* call state missing; OutputInitTwo called twice;
                                        OutputFormFeedThree outside form-feed mode */
#undef INKBAND_RESULT

/*
 * The name of a result code ("rcInvalid"), or "unknown result code" for a
 * value that is none of them.  Defined here, so that it is no export of the
 * library; C++ callers have it as inkband::resultName (inkband.hpp).
 */
static inline const char *inkbandResultName(ResultCode code) {
    switch (code) {
    case rcOk: return "rcOk";
    case rcOpened: return "rcOpened";
    case rcOpenFailed: return "rcOpenFailed";
    case rcInvalid: return "rcInvalid";
    case rcNoMemory: return "rcNoMemory";
    case rcOutOfOrder: return "rcOutOfOrder";
    case rcStateError: return "rcStateError";
    default: return "unknown result code";
    }
}

/* The interface number that OutputInitTwo accepts. */
enum { inkbandInterfaceNumber = 495 };

/* ------------------------------------------------------------------------ */
/* Boundary records                                                          */
/* ------------------------------------------------------------------------ */

/*
 * PlaneLine (16 bytes): one raster line of one ink plane.
 *
 * `data` points to the packed pixel bytes, the first pixel in the most
 * significant bits, or is null for a line without ink.  The pixel range is
 * pixels leftBlank .. width - rightBlank - 1; `data` must hold at least
 * bytes 0 .. (width - rightBlank - 1) >> s, s being log2 of the plane's
 * pixels per byte (3 at 1 bit, 2 at 2 bits, 1 at 4 bits), even when the
 * pixel range is empty; the library cannot check this.  A line with
 * leftBlank == width is blank and nothing of it is read.  Pixels outside the
 * pixel range that share a byte with pixels inside it must be 0: they are
 * coded as they stand.
 *
 * The bytes are the caller's but must be writable: in the six-plane layout
 * the library writes into them (see OutputProduceThree), so a constant line
 * or read-only mapped memory faults there.
 */
typedef struct PlaneLine {
    uint8_t *data;      /* offset 0 */
    int16_t width;      /* offset 8: pixels */
    int16_t leftBlank;  /* offset 10: blank pixels at the left end */
    int16_t rightBlank; /* offset 12: blank pixels at the right end */
    int16_t reserved;   /* offset 14: not read */
} PlaneLine;

/*
 * LineInput: the argument of OutputProduceThree.  It holds one PlaneLine per
 * input plane of the page's configuration (1, 3 or 4; see inkband configs),
 * so a caller with fewer planes may pass a shorter record: 8 + 16 * planes
 * bytes are read, and the record must hold them all.
 */
typedef struct LineInput {
    int32_t lineNumber; /* offset 0: raster line of the page, from 0 */
    int32_t reserved;   /* offset 4: not read */
    PlaneLine planes[4]; /* offset 8 + 16 * p */
} LineInput;

/* OutputSegment (16 bytes): one byte range to send, in array order. */
typedef struct OutputSegment {
    const uint8_t *data; /* offset 0: inside a block owned by the context */
    uint32_t length;     /* offset 8: bytes, always below 65536 */
    uint32_t reserved;   /* offset 12: zero */
} OutputSegment;

/*
 * OutputDescriptor (16 bytes): owned by the context; every producing call
 * stores its address for the caller.  The segments stay valid and unchanged
 * until the next OutputCompleteThree or OutputClose of the context.
 */
typedef struct OutputDescriptor {
    int16_t segmentCount;    /* offset 0 */
    uint8_t reserved[6];     /* offset 2: zero */
    OutputSegment *segments; /* offset 8 */
} OutputDescriptor;

/*
 * JobParams: the caller's job parameter block, at least 0x82 (130) bytes.
 * The library reads only the eight signed 16-bit little-endian words named
 * here, compared as whole words, and ignores every other byte.
 */
typedef struct JobParams {
    int16_t reserved00;         /* 0x00 */
    int16_t selectCode;         /* 0x02: 0, 7, 72, 70, 71, 54, 68, 27, 50 */
    int16_t reserved04[6];      /* 0x04 */
    int16_t layoutSelect;       /* 0x10: 0, 1, 2 */
    int16_t reserved12[4];      /* 0x12 */
    int16_t formFeedFlag;       /* 0x1A: 1 asks for form-feed mode */
    int16_t reserved1C[33];     /* 0x1C */
    int16_t levelSelect;        /* 0x5E: 15, 10, 5, 0 */
    int16_t reserved60[4];      /* 0x60 */
    int16_t planeSelect;        /* 0x68: 1, 2, 4 */
    int16_t layoutFlag;         /* 0x6A: 0, 1 */
    int16_t levelFlag;          /* 0x6C: 0, 1 */
    int16_t reserved6E[9];      /* 0x6E */
    int16_t lineWidth;          /* 0x80: pixels per raster line, 0 or more */
} JobParams;

/* The job context; its contents are the library's own. */
typedef struct OutputContext OutputContext;

#if defined(__cplusplus) && __cplusplus >= 201103L
#define INKBAND_STATIC_ASSERT(c, m) static_assert(c, m)
#else
#define INKBAND_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif
INKBAND_STATIC_ASSERT(sizeof(void *) == 8, "the boundary records assume 8-byte pointers");
INKBAND_STATIC_ASSERT(sizeof(PlaneLine) == 16, "PlaneLine is 16 bytes");
INKBAND_STATIC_ASSERT(offsetof(PlaneLine, width) == 8, "PlaneLine.width");
INKBAND_STATIC_ASSERT(offsetof(PlaneLine, leftBlank) == 10, "PlaneLine.leftBlank");
INKBAND_STATIC_ASSERT(offsetof(PlaneLine, rightBlank) == 12, "PlaneLine.rightBlank");
INKBAND_STATIC_ASSERT(offsetof(LineInput, planes) == 8, "LineInput.planes");
INKBAND_STATIC_ASSERT(sizeof(OutputSegment) == 16, "OutputSegment is 16 bytes");
INKBAND_STATIC_ASSERT(offsetof(OutputSegment, length) == 8, "OutputSegment.length");
INKBAND_STATIC_ASSERT(sizeof(OutputDescriptor) == 16, "OutputDescriptor is 16 bytes");
INKBAND_STATIC_ASSERT(offsetof(OutputDescriptor, segments) == 8, "OutputDescriptor.segments");
INKBAND_STATIC_ASSERT(offsetof(JobParams, selectCode) == 0x02, "JobParams.selectCode");
INKBAND_STATIC_ASSERT(offsetof(JobParams, layoutSelect) == 0x10, "JobParams.layoutSelect");
INKBAND_STATIC_ASSERT(offsetof(JobParams, formFeedFlag) == 0x1A, "JobParams.formFeedFlag");
INKBAND_STATIC_ASSERT(offsetof(JobParams, levelSelect) == 0x5E, "JobParams.levelSelect");
INKBAND_STATIC_ASSERT(offsetof(JobParams, planeSelect) == 0x68, "JobParams.planeSelect");
INKBAND_STATIC_ASSERT(offsetof(JobParams, layoutFlag) == 0x6A, "JobParams.layoutFlag");
INKBAND_STATIC_ASSERT(offsetof(JobParams, levelFlag) == 0x6C, "JobParams.levelFlag");
INKBAND_STATIC_ASSERT(offsetof(JobParams, lineWidth) == 0x80, "JobParams.lineWidth");
INKBAND_STATIC_ASSERT(sizeof(JobParams) == 0x82, "JobParams is 130 bytes");

/* ------------------------------------------------------------------------ */
/* Entry points                                                              */
/* ------------------------------------------------------------------------ */
/*
 * `handle` is the address of the caller's variable that holds the context
 * pointer.  It must not be null (only OutputOpen tests it); a null context in
 * *handle is refused with rcInvalid by every entry point that uses one, and
 * OutputClose then does nothing.  `descriptorOut` must not be null either.
 * After OutputClose the variable still holds the old pointer: the caller must
 * not use it again.
 *
 * What the library cannot check, and the caller therefore must keep:
 * - handle and descriptorOut are valid addresses;
 * - a closed context is not used again and not closed twice, and OutputOpen
 *   is not given a variable that still holds a live context (it would leak);
 * - line bytes and LineInput records are as large as PlaneLine and LineInput
 *   say, writable, and without ink outside the pixel range;
 * - segments are sent before the completion and not read after it: the
 *   completion reuses their blocks, and segments completed without being
 *   sent are lost to the printer;
 * - one context is driven from one thread at a time.
 */

/*
 * OutputOpen: creates a job context and stores it in *handle.
 * Returns rcOpened (512) on success.  Returns rcOpenFailed (-32256) when
 * handle is null, or when memory runs out; *handle is then null and nothing
 * stays allocated.  Overwrites *handle without looking at it: a context that
 * it held must be closed first.
 */
INKBAND_API ResultCode OutputOpen(OutputContext **handle);

/*
 * OutputClose: releases the context and everything it owns, in any call
 * state, including the blocks of a producing call whose completion has not
 * come.  Segments returned earlier become invalid.  Does nothing when
 * *handle is null.
 */
INKBAND_API void OutputClose(OutputContext **handle);

/*
 * OutputInitTwo: describes the job, once per context, right after OutputOpen.
 * A block with formFeedFlag 1 selects form-feed mode (see docs/); that choice
 * is made before the other checks and stays even if the call then fails, in
 * which case the context can only be closed.
 * Results: rcOk; rcInvalid for a null context, an interfaceNumber other than
 * 495, or a block that selects no supported configuration; rcStateError when
 * the context has been described before; rcOutOfOrder when the call is not
 * admitted.
 */
INKBAND_API ResultCode OutputInitTwo(OutputContext **handle, const JobParams *params,
                                     int16_t interfaceNumber);

/*
 * OutputInitPart: prepares a page from the block `params`, which need not be
 * the one given to OutputInitTwo: every page takes its own configuration
 * (plane layout, plane counts, pixel formats, band height) and its own
 * lineWidth from it, so the pages of one job may differ, for instance a
 * colour page followed by a black-only one.  The job's block decides only
 * whether the job is accepted and whether it runs in form-feed mode.
 * Allocates the page's blocks, sized for its layout and lineWidth, and puts
 * the page-start command into the command chain.  In form-feed mode the
 * pages after the first continue on the first page's blocks, so there a
 * page must have the first page's plane layout and pixel formats and a
 * lineWidth no larger than the first page's.
 * Results: rcOk; rcInvalid for a null context, or a block that gives no
 * configuration or selects an unsupported one, or has a negative lineWidth,
 * or in form-feed mode a later page that its kept blocks cannot carry
 * (nothing changes then); rcNoMemory when a block cannot be allocated
 * (nothing stays allocated and the call may be repeated); rcOutOfOrder or
 * rcStateError when the call is not admitted.
 */
INKBAND_API ResultCode OutputInitPart(OutputContext **handle, const JobParams *params);

/*
 * OutputProduceThree: takes one raster line of all input planes and stores
 * in *descriptorOut the address of the context's descriptor, which lists the
 * segments this call produced (possibly none).
 *
 * Line numbers within a page must not be negative and must strictly
 * increase; gaps are allowed and the lines skipped are blank.
 *
 * Caller bytes: in the six-plane layout the library clears, in each input
 * plane with data, the bytes in front of byte leftBlank / 2 and the pixels
 * outside the pixel range in the first and last bytes of its inked stretch.
 * In the other layouts it reads the caller's bytes without writing them.
 *
 * Results: rcOk; rcOutOfOrder or rcStateError when the call is not admitted;
 * rcInvalid for a null context, for a plane with width < 0, leftBlank < 0,
 * rightBlank < 0 or leftBlank + rightBlank > width, in the six-plane layout
 * for a line wider than the page's lineWidth, for a line number that is
 * negative or not above the previous line's, and for a line whose record
 * would not fit its band data command (only very wide, incompressible 2- and
 * 4-bit lines, never the first line of a band; the page goes on with its
 * next line, and the refused one stays blank); rcNoMemory when a command
 * block cannot be allocated.  A refused or failed call changes nothing: no
 * caller byte, no state, and *descriptorOut is left untouched, so the call
 * may be repeated, and a call repeated after rcNoMemory gives the stream of
 * a job in which it never failed.
 *
 * Segments: normally every command is a segment of its own.  A run of more
 * than 39 consecutive skip commands (a gap of more than 1277913 bands) is
 * returned as one segment that holds all of them, so that no call needs more
 * than 88 segments; the concatenated stream is the same.
 */
INKBAND_API ResultCode OutputProduceThree(OutputContext **handle, const LineInput *line,
                                          OutputDescriptor **descriptorOut);

/*
 * OutputCompleteThree: the caller reports that it has sent the segments of
 * the last producing call.  The library then reuses or releases the blocks
 * behind them; after a flush it releases the page's blocks.
 * Results: rcOk; rcInvalid for a null context; rcOutOfOrder when no
 * producing call is waiting for its completion.
 */
INKBAND_API ResultCode OutputCompleteThree(OutputContext **handle);

/*
 * OutputFlushThree: ends the page: sends its last band (blank bands at the
 * end of a page are not sent) and, on a page without lines, the page header.
 * In form-feed mode it also ends the job with a form feed.  Stores the
 * descriptor's address in *descriptorOut.
 * Results: rcOk; rcInvalid for a null context; rcOutOfOrder when the call is
 * not admitted; rcNoMemory when a command block cannot be allocated (nothing
 * changes then).
 */
INKBAND_API ResultCode OutputFlushThree(OutputContext **handle, OutputDescriptor **descriptorOut);

/*
 * OutputFormFeedThree: form-feed mode only: ends a page of lineCount lines.
 * Results: rcOk; rcInvalid for a null context; rcStateError outside
 * form-feed mode; rcOutOfOrder when the call is not admitted; rcNoMemory
 * when a command block cannot be allocated.
 */
INKBAND_API ResultCode OutputFormFeedThree(OutputContext **handle, OutputDescriptor **descriptorOut,
                                           int32_t lineCount);

/*
 * Entry points of older interfaces, kept for the export table.  They read no
 * argument, change nothing and return rcInvalid.
 */
INKBAND_API ResultCode OutputInit(OutputContext **handle);
INKBAND_API ResultCode OutputProduce(OutputContext **handle);
INKBAND_API ResultCode OutputProduceTwo(OutputContext **handle);
INKBAND_API ResultCode OutputFlush(OutputContext **handle);
INKBAND_API ResultCode OutputFormFeed(OutputContext **handle);
INKBAND_API ResultCode OutputComplete(OutputContext **handle);

#ifdef __cplusplus
}
#endif

#endif /* INKBAND_INKBAND_H */
