// A stream written as it comes, put in place only when it is whole: into a
// temporary file beside the output (renamed over it at the end), or, for
// standard output, a temporary file copied out at the end.  An output that
// is not a regular file (a device, a pipe, a symbolic link) is gathered in
// memory instead and written at the end, as a rename would replace it.  A
// spool dropped before commit leaves nothing behind.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "cli_support.h"

namespace inkband::cli {

class OutputSpool {
public:
    explicit OutputSpool(const std::string &path); // "-": standard output
    ~OutputSpool();
    OutputSpool(const OutputSpool &) = delete;
    OutputSpool &operator=(const OutputSpool &) = delete;

    void write(const uint8_t *data, size_t length);
    size_t size() const { return size_; }
    // Puts the stream in place; throws Failure when it cannot.
    void commit();

private:
    std::string path_;
    std::string temporary_; // beside the output, or empty
    std::FILE *file_ = nullptr;
    Bytes memory_;
    bool inMemory_ = false;
    size_t size_ = 0;
};

} // namespace inkband::cli
