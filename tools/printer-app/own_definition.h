// The program defines a few functions of libcups and libpappl itself (PAPPL
// calls them through its procedure linkage table, so the dynamic linker
// binds its calls to the program's).  Each calls on to the library's own.
#pragma once

#include <dlfcn.h>

namespace inkband::printer {

// The library's own definition of a function the program defines too: the
// next one after the program's in the dynamic linker's order (null when no
// library has it).
template <class Function> Function librarysOwn(const char *name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

} // namespace inkband::printer
