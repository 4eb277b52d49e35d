// libcups's arrays keep one cursor per array, and reading an element by its
// index moves it: cupsArrayIndex() sets the cursor to the index, then
// returns the element under the cursor.  PAPPL walks its printers and jobs by
// index from many client threads at once, each holding only a read lock, so
// one thread's walk can read the element another just moved the cursor to:
// it sees one printer twice and misses the one it looks for ("printer-uri
// ... not found" for a printer that exists), or lists a job twice and leaves
// another out of Get-Jobs.  cupsArrayFind() moves the same cursor.
//
// Both are stood in for here (found before libcups's own, since PAPPL and
// libcups call them through the procedure linkage table), and libcups's own
// run one at a time, so that an element is read under the cursor its caller
// set.  Each is a few instructions; the lock is never held while anything
// else runs but the array's comparison function, which may look up another
// array (hence recursive).

#include <cups/array.h>

#include <mutex>

#include "own_definition.h"

namespace {

std::recursive_mutex cursorLock;

using IndexFunction = void *(*)(cups_array_t *, int);
using FindFunction = void *(*)(cups_array_t *, void *);

} // namespace

extern "C" {

void *cupsArrayIndex(cups_array_t *a, int n) {
    static const IndexFunction own = inkband::printer::librarysOwn<IndexFunction>("cupsArrayIndex");
    const std::lock_guard<std::recursive_mutex> lock(cursorLock);
    return own(a, n);
}

void *cupsArrayFind(cups_array_t *a, void *e) {
    static const FindFunction own = inkband::printer::librarysOwn<FindFunction>("cupsArrayFind");
    const std::lock_guard<std::recursive_mutex> lock(cursorLock);
    return own(a, e);
}

} // extern "C"
