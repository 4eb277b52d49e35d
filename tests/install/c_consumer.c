/* An installed inkband used from C through pkg-config: one page, the stream
 * written to the file named by the first argument. */
#include <inkband/inkband.h>
#include <stdio.h>

#include "page_job.h"

/* Returns 1 so that main can report a failed call and leave with that exit status in one
   statement. */
static int failed(const char *call, ResultCode result) {
    fprintf(stderr, "%s returned %s (%d)\n", call, inkbandResultName(result), result);
    return 1;
}

/* Writes the segments in index order, back to back; a descriptor with no segments writes nothing. */
static void send(FILE *out, const OutputDescriptor *descriptor) {
    for (int i = 0; i < descriptor->segmentCount; ++i) {
        fwrite(descriptor->segments[i].data, 1, descriptor->segments[i].length, out);
    }
}

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: c_consumer STREAM\n");
        return 2;
    }
    FILE *out = fopen(argv[1], "wb");
    if (out == NULL) {
        perror(argv[1]);
        return 1;
    }
    OutputContext *context = NULL;
    ResultCode result = OutputOpen(&context);
    /* Opening must return exactly rcOpened, while the later calls fail only on a negative result,
       so their other non-negative codes pass. */
    if (result != rcOpened) {
        return failed("OutputOpen", result);
    }
    JobParams params = pageJobParams();
    if ((result = OutputInitTwo(&context, &params, inkbandInterfaceNumber)) < 0) {
        return failed("OutputInitTwo", result);
    }
    if ((result = OutputInitPart(&context, &params)) < 0) {
        return failed("OutputInitPart", result);
    }
    OutputDescriptor *descriptor = NULL;
    for (int y = 0; y < pageLines; ++y) {
        /* One bit per pixel, so eight pixels share a byte. */
        uint8_t bytes[pageWidth / 8];
        pageJobLine(y, bytes);
        LineInput line;
        /* Clears the whole struct, so the planes and fields not set below are zero instead of
           stack leftovers. */
        memset(&line, 0, sizeof line);
        line.lineNumber = y;
        line.planes[0].data = bytes;
        line.planes[0].width = pageWidth;
        if ((result = OutputProduceThree(&context, &line, &descriptor)) < 0) {
            return failed("OutputProduceThree", result);
        }
        /* The output is written between the produce call and its OutputCompleteThree; the flush
           after the loop keeps the same order. */
        send(out, descriptor);
        if ((result = OutputCompleteThree(&context)) < 0) {
            return failed("OutputCompleteThree", result);
        }
    }
    if ((result = OutputFlushThree(&context, &descriptor)) < 0) {
        return failed("OutputFlushThree", result);
    }
    send(out, descriptor);
    if ((result = OutputCompleteThree(&context)) < 0) {
        return failed("OutputCompleteThree", result);
    }
    OutputClose(&context);
    printf("inkband %s from C: %ld bytes\n", INKBAND_VERSION_STRING, ftell(out));
    /* Buffered bytes may reach the file only at fclose, so its result decides the exit status. */
    return fclose(out) == 0 ? 0 : 1;
}
