/* The public header compiles as C11 and its entry points link and run. */
#include <inkband/inkband.h>
#include <stdio.h>
#include <string.h>

/* Failures are counted instead of ending the run, so one broken expectation does not hide the
   later ones; main turns the count into the exit status. */
static int failures = 0;

static void expect(int condition, const char *what) {
    if (!condition) {
        fprintf(stderr, "failed: %s\n", what);
        ++failures;
    }
}

int main(void) {
    OutputContext *context = NULL;
    OutputContext *none = NULL;
    OutputDescriptor *descriptor = NULL;
    JobParams params;
    memset(&params, 0, sizeof params);

    /* Without a variable to receive the handle nothing can be opened, and that gives rcOpenFailed,
       not the rcInvalid of the other entry points. */
    expect(OutputOpen(NULL) == rcOpenFailed, "OutputOpen(NULL)");
    expect(OutputOpen(&context) == rcOpened && context != NULL, "OutputOpen");
    expect(OutputInit(&context) == rcInvalid, "OutputInit stub");
    expect(OutputProduce(&context) == rcInvalid, "OutputProduce stub");
    expect(OutputProduceTwo(&context) == rcInvalid, "OutputProduceTwo stub");
    expect(OutputFlush(&context) == rcInvalid, "OutputFlush stub");
    expect(OutputFormFeed(&context) == rcInvalid, "OutputFormFeed stub");
    expect(OutputComplete(&context) == rcInvalid, "OutputComplete stub");
    /* The stubs above moved nothing, so the context is still as opened and the flush is refused
       for its place in the order. */
    expect(OutputFlushThree(&context, &descriptor) == rcOutOfOrder, "flush before the job is described");
    expect(descriptor == NULL, "a refused call leaves the descriptor variable alone");
    /* On the same fresh context a form feed answers rcStateError, where the flush above answered
       rcOutOfOrder; the two codes are not interchangeable. */
    expect(OutputFormFeedThree(&context, &descriptor, 10) == rcStateError, "form feed in a normal job");
    expect(OutputCompleteThree(&none) == rcInvalid, "null context");
    /* 7 is no result code, so it must reach the fallback text. */
    expect(strcmp(inkbandResultName(rcOutOfOrder), "rcOutOfOrder") == 0 &&
               strcmp(inkbandResultName(rcOpenFailed), "rcOpenFailed") == 0 &&
               strcmp(inkbandResultName(7), "unknown result code") == 0,
           "result names");
    expect(strcmp(INKBAND_VERSION_STRING, INKBAND_VERSION_CHECK) == 0, "the version string is the project's version");
    OutputClose(&context);
    /* Closing a variable that holds null must simply return. */
    OutputClose(&none);
    if (failures == 0) {
        puts("c_header_test: ok");
    }
    return failures == 0 ? 0 : 1;
}
