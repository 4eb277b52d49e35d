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

// Text written as it is made, so that a long listing is never held whole:
// to standard output, or, spooled, into a temporary file whose text goes
// into another at the point where it belongs (a part that comes before
// parts made earlier).
class TextOut {
public:
    TextOut();                 // standard output
    static TextOut spooled();  // a temporary file
    ~TextOut();
    TextOut(TextOut &&other) noexcept;
    TextOut(const TextOut &) = delete;
    TextOut &operator=(const TextOut &) = delete;
    TextOut &operator=(TextOut &&) = delete;

    void put(const std::string &text);
    // The text of a spooled TextOut, here (the spool is left empty).
    void append(TextOut &spool);
    // Everything out; throws Failure when it could not be written.
    void finish();

private:
    explicit TextOut(std::FILE *file);
    std::FILE *file_;
    bool owned_;
    bool failed_ = false;
};

} // namespace inkband::cli
