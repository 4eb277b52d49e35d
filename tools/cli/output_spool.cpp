/*
 * Holds output back in temporary storage until it is complete. The OutputSpool constructor picks
 * one of three stores from the path, write() fills it, and a single commit() after the last write
 * delivers it; the destructor clears up whatever was not delivered. TextOut does the same for text
 * whose parts are made out of order, and it remembers write errors until finish() reports them.
 */
#include "output_spool.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace inkband::cli {

OutputSpool::OutputSpool(const std::string &path) : path_(path) {
    if (path == "-") {
        file_ = std::tmpfile();
        if (file_ == nullptr) throw Failure(std::string("cannot make a temporary file: ") + std::strerror(errno));
        return;
    }
    struct stat info {};
    // lstat looks at a symbolic link itself and not at its target, so a link counts as not
    // regular. A path that does not exist fails the call and goes on to the temporary file.
    if (lstat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        inMemory_ = true;
        return;
    }
    std::vector<char> name(path.begin(), path.end());
    const char suffix[] = ".partial-XXXXXX";
    // sizeof counts the terminating zero, which mkstemp needs: it reads the name as a C string and
    // overwrites the X's in place.
    name.insert(name.end(), suffix, suffix + sizeof suffix);
    const int fd = mkstemp(name.data());
    if (fd < 0) throw Failure("cannot create " + path + ": " + std::strerror(errno));
    temporary_ = name.data();
    // The permissions a plain create would give.
    const mode_t mask = umask(0);
    // The mask can be read only by setting it, so the old one goes back at once.
    umask(mask);
    // mkstemp creates the file as 0600; with a mask of 022 this makes it 0666 & ~022 = 0644.
    fchmod(fd, 0666 & ~mask);
    file_ = fdopen(fd, "wb");
    if (file_ == nullptr) {
        close(fd);
        std::remove(temporary_.c_str());
        throw Failure("cannot create " + path + ": " + std::strerror(errno));
    }
}

OutputSpool::~OutputSpool() {
    if (file_ != nullptr) std::fclose(file_);
    if (!temporary_.empty()) std::remove(temporary_.c_str());
}

void OutputSpool::write(const uint8_t *data, size_t length) {
    size_ += length;
    if (inMemory_) {
        memory_.insert(memory_.end(), data, data + length);
    } else if (std::fwrite(data, 1, length, file_) != length) {
        throw Failure("cannot write " + (path_ == "-" ? std::string("standard output") : path_));
    }
}

void OutputSpool::commit() {
    if (inMemory_) {
        writeOutput(path_, memory_);
        return;
    }
    if (path_ == "-") {
        std::rewind(file_);
        char buffer[1 << 16];
        size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, file_)) > 0) {
            if (std::fwrite(buffer, 1, got, stdout) != got) throw Failure("cannot write standard output");
        }
        if (std::ferror(file_) || std::fflush(stdout) != 0) throw Failure("cannot write standard output");
        return;
    }
    const bool written = std::fflush(file_) == 0 && !std::ferror(file_);
    // Closed even after a failed flush, and checked because a write error may surface only here.
    // Clearing file_ keeps the destructor from closing it twice; on a throw temporary_ is still
    // set, so the destructor removes the file.
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (!written || !closed) throw Failure("cannot write " + path_);
    if (std::rename(temporary_.c_str(), path_.c_str()) != 0) {
        throw Failure("cannot put " + path_ + " in place: " + std::strerror(errno));
    }
    temporary_.clear();
}

TextOut::TextOut() : file_(stdout), owned_(false) {}

TextOut::TextOut(std::FILE *file) : file_(file), owned_(true) {}

TextOut TextOut::spooled() {
    std::FILE *file = std::tmpfile();
    if (file == nullptr) throw Failure(std::string("cannot make a temporary file: ") + std::strerror(errno));
    return TextOut(file);
}

TextOut::TextOut(TextOut &&other) noexcept : file_(other.file_), owned_(other.owned_), failed_(other.failed_) {
    other.file_ = nullptr;
    other.owned_ = false;
}

TextOut::~TextOut() {
    if (owned_ && file_ != nullptr) std::fclose(file_);
}

void TextOut::put(const std::string &text) {
    if (!text.empty() && std::fwrite(text.data(), 1, text.size(), file_) != text.size()) failed_ = true;
}

void TextOut::append(TextOut &spool) {
    // Checked before the rewind, which clears the stream's error indicator.
    if (std::fflush(spool.file_) != 0 || spool.failed_) failed_ = true;
    std::rewind(spool.file_);
    char buffer[1 << 16];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, spool.file_)) > 0) {
        if (std::fwrite(buffer, 1, n, file_) != n) failed_ = true;
    }
    if (std::ferror(spool.file_)) failed_ = true;
    // Back to the start before the cut, or the next put() would write at the old offset and leave
    // a gap of zero bytes before it.
    std::rewind(spool.file_);
    if (ftruncate(fileno(spool.file_), 0) != 0) failed_ = true;
}

void TextOut::finish() {
    if (std::fflush(file_) != 0 || failed_) {
        throw Failure(owned_ ? "cannot write a temporary file" : "cannot write standard output");
    }
}

} // namespace inkband::cli
