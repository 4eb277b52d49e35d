// Fuzz target: the input is a script of entry-point calls with their
// parameters (job blocks valid and hostile; page blocks of other
// configurations and widths than the job's and each other's, by either of
// two keys of a record; line geometry, line numbers and gaps, calls out of
// order, close at any point, allocation failures).  The script is parsed
// once and then run three times:
//
//   A  as written;
//   B  without the calls that A saw refused or failed: a refused call
//      changes nothing, so every other call must give the same result and
//      the same stream;
//   C  with the allocation failures the script asks for, each failed call
//      repeated at once: every failure is a negative result and a repeat
//      gives the stream of A.
//
// In every run each producing call is checked (descriptor untouched on
// failure, segment count and lengths, caller bytes) and every segment byte
// is copied before the completion, so that a segment pointing at released
// or foreign memory shows up under AddressSanitizer.  At the end of a run
// every context is closed and no block may stay allocated.  The streams of
// A are decoded strictly, and the lines of every flushed page compared with
// the lines the script gave.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "core/heap_seam.h"
#include "inkband/configurations.hpp"
#include "inkband/inkband.h"
#include "inkband/stream_decoder.hpp"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr int namedConfigCount = 11;

[[noreturn]] void fail(const char *what, int line) {
    std::fprintf(stderr, "job_fuzzer: check failed at line %d: %s\n", line, what);
    std::abort();
}
#define CHECK(condition)                                                                                               \
    do {                                                                                                               \
        if (!(condition)) fail(#condition, __LINE__);                                                                  \
    } while (0)

// ---------------------------------------------------------------------------
// Reading the script.

class Reader {
  public:
    Reader(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    bool empty() const { return pos_ >= size_; }
    uint8_t u8() { return pos_ < size_ ? data_[pos_++] : 0; }
    uint16_t u16() { return static_cast<uint16_t>(u8() | (u8() << 8)); }
    uint32_t u32() { return u16() | (uint32_t{u16()} << 16); }

  private:
    const uint8_t *data_;
    size_t size_;
    size_t pos_ = 0;
};

struct Layout {
    const char *label;
    int16_t words[6];    // selectCode, levelSelect, planeSelect, layoutSelect, layoutFlag, levelFlag
    int16_t another[6];  // the words of another key of the same record (F3 has one key only)
    int inputPlanes;
    int bits[4];
    int planeMode;
};

// The words of a key, in the order of Layout::words.
std::array<int16_t, 6> wordsOf(int16_t key) {
    const inkband::JobWords words = inkband::wordsForKey(key);
    return {words.selectCode, words.levelSelect, words.planeSelect, words.layoutSelect, words.layoutFlag,
            words.levelFlag};
}

// The named configurations (T1 .. X1), in the list's order, from the table;
// `another` is the next key of the same record after the named one.
const std::array<Layout, namedConfigCount> layouts = [] {
    std::array<Layout, namedConfigCount> out{};
    const std::vector<inkband::Configuration> &named = inkband::namedConfigurations();
    for (int i = 0; i < namedConfigCount; ++i) {
        const inkband::Configuration &config = named[static_cast<size_t>(i)];
        int16_t other = config.key;
        for (const inkband::Configuration &supported : inkband::supportedConfigurations()) {
            if (other == config.key && supported.key > config.key && supported.name == config.name) {
                other = supported.key;
            }
        }
        Layout &layout = out[static_cast<size_t>(i)];
        layout.label = config.name.c_str();
        const std::array<int16_t, 6> words = wordsOf(config.key);
        const std::array<int16_t, 6> another = wordsOf(other);
        std::copy(words.begin(), words.end(), layout.words);
        std::copy(another.begin(), another.end(), layout.another);
        layout.inputPlanes = static_cast<int>(config.inputPlanes.size());
        for (int p = 0; p < layout.inputPlanes; ++p) layout.bits[p] = config.inputPlanes[static_cast<size_t>(p)].bits;
        layout.planeMode = config.planeMode;
    }
    return out;
}();
constexpr int layoutCount = namedConfigCount;

// Pages of one form-feed job share their blocks: the same plane layout and
// pixel formats.
bool sameFormats(const Layout &a, const Layout &b) {
    return a.planeMode == b.planeMode && a.inputPlanes == b.inputPlanes &&
           std::memcmp(a.bits, b.bits, sizeof a.bits) == 0;
}

struct Block {
    JobParams params{};
    int layout = -1; // index into layouts, -1 for a block of arbitrary words
    bool null = false;
};

const int16_t widthChoices[] = {0, 1, 7, 8, 9, 63, 64, 65, 300, 1000, 5000, 11168, 11169, 22336, 22337, 32767};

Block readBlock(Reader &in) {
    Block block;
    const uint8_t choice = in.u8();
    if (choice >= 0xF8) {
        block.null = true;
        return block;
    }
    if (choice >= 0xE0) {
        // Arbitrary key words, partly near the accepted values.
        int16_t *words[] = {&block.params.selectCode, &block.params.levelSelect, &block.params.planeSelect,
                            &block.params.layoutSelect, &block.params.layoutFlag, &block.params.levelFlag};
        for (int16_t *word : words) {
            const uint8_t b = in.u8();
            *word = b < 0x80 ? static_cast<int16_t>(b % 80) : static_cast<int16_t>(in.u16());
        }
    }
    const uint8_t width = in.u8();
    if (width < 0xC0) {
        block.params.lineWidth = widthChoices[width % std::size(widthChoices)];
    } else {
        block.params.lineWidth = static_cast<int16_t>(in.u16());
    }
    const uint8_t flags = in.u8();
    if (choice < 0xE0) {
        // A layout by either of two keys of its record.
        block.layout = choice % layoutCount;
        const int16_t *words = (flags & 0x20) ? layouts[block.layout].another : layouts[block.layout].words;
        block.params.selectCode = words[0];
        block.params.levelSelect = words[1];
        block.params.planeSelect = words[2];
        block.params.layoutSelect = words[3];
        block.params.layoutFlag = words[4];
        block.params.levelFlag = words[5];
    }
    block.params.formFeedFlag = (flags & 7) == 7 ? 1 : (flags & 0x40) ? 257 : 0;
    if (flags & 0x80) {
        block.params.reserved1C[0] = -1; // bytes that are not read
    }
    return block;
}

// One plane of a line: its geometry relative to the page and its content.
struct PlaneRecipe {
    uint8_t kind = 0;    // see planeGeometry
    uint16_t a = 0, b = 0, c = 0;
    uint8_t pattern = 0; // content
    uint32_t seed = 0;
};

struct LineRecipe {
    uint8_t numbering = 0;
    uint32_t value = 0;
    bool nullLine = false;
    PlaneRecipe planes[4];
};

LineRecipe readLine(Reader &in) {
    LineRecipe line;
    line.numbering = in.u8();
    line.value = in.u32();
    line.nullLine = line.numbering == 0xFF;
    for (PlaneRecipe &plane : line.planes) {
        plane.kind = in.u8();
        plane.a = in.u16();
        plane.b = in.u16();
        plane.c = in.u16();
        plane.pattern = in.u8();
        plane.seed = in.u32();
    }
    return line;
}

enum class Call : uint8_t {
    open,
    close,
    initTwo,
    initPart,
    produce,
    complete,
    flush,
    formFeed,
    other, // the older entry points, null handles and null arguments
    lines, // a run of lines, each completed
    page,  // a page of a few lines: set-up, lines, flush, completions
};

struct Op {
    Call call = Call::open;
    Block block;
    int16_t interfaceNumber = 495;
    LineRecipe line;
    int32_t count = 0;   // form feed: lineCount; lines, page: how many
    uint8_t variant = 0; // other
    uint8_t failAt = 0;  // run C: fail this allocation of the call (0: none)
};

std::vector<Op> parseScript(const uint8_t *data, size_t size) {
    Reader in(data, size);
    std::vector<Op> ops;
    while (!in.empty() && ops.size() < 400) {
        Op op;
        const uint8_t head = in.u8();
        op.failAt = (head & 0x80) ? static_cast<uint8_t>(in.u8() % 24 + 1) : 0;
        switch (head & 0x0F) {
        case 0: op.call = Call::open; break;
        case 1: op.call = Call::close; break;
        case 2:
            op.call = Call::initTwo;
            op.block = readBlock(in);
            if (in.u8() == 0xFF) op.interfaceNumber = static_cast<int16_t>(in.u16());
            break;
        case 3: op.call = Call::initPart; op.block = readBlock(in); break;
        case 4: case 5: case 6:
            op.call = Call::produce;
            op.line = readLine(in);
            break;
        case 7: op.call = Call::complete; break;
        case 8: op.call = Call::flush; break;
        case 9:
            op.call = Call::formFeed;
            op.count = static_cast<int32_t>(in.u8() < 0xF0 ? in.u8() : in.u32());
            break;
        case 10: op.call = Call::other; op.variant = in.u8(); break;
        case 11: case 12:
            op.call = Call::lines;
            op.count = in.u8() % 40 + 1;
            op.line = readLine(in);
            break;
        default:
            op.call = Call::page;
            op.block = readBlock(in);
            op.count = in.u8() % 24;
            op.line = readLine(in);
            break;
        }
        ops.push_back(op);
    }
    return ops;
}

// ---------------------------------------------------------------------------
// Building a line from its recipe.

uint32_t nextRandom(uint32_t &state) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

int shiftOf(int bits) { return bits == 1 ? 3 : bits == 2 ? 2 : 1; }

struct PlaneBuffer {
    std::unique_ptr<uint8_t[]> bytes; // exactly `size` bytes: reads beyond them are caught
    size_t size = 0;
    bool null = false;
    bool cleanEdges = true; // pixels outside the pixel range are 0
};

struct BuiltLine {
    std::unique_ptr<uint8_t[]> record; // the LineInput, 8 + 16 * planes bytes
    LineInput *input = nullptr;
    std::vector<PlaneBuffer> buffers;
    int planeCount = 0;
    bool validGeometry = true;
    bool aliased = false; // a plane reads the bytes of the plane before it
};

// The geometry of one plane: most kinds are valid for the page, a few break
// one rule each.
void planeGeometry(const PlaneRecipe &recipe, int16_t lineWidth, PlaneLine &plane) {
    const int32_t w = lineWidth;
    const auto pick = [](uint16_t v, int32_t upTo) { return upTo <= 0 ? 0 : static_cast<int32_t>(v % (upTo + 1)); };
    int32_t width = w, left = 0, right = 0;
    switch (recipe.kind % 16) {
    case 0: case 1: case 2: case 3: break; // the whole page width
    case 4: case 5:
        left = pick(recipe.a, w);
        right = pick(recipe.b, w - left);
        break;
    case 6: width = pick(recipe.a, w); left = pick(recipe.b, width); right = pick(recipe.c, width - left); break;
    case 7: left = w; break; // blank by its margins
    case 8: width = 0; break;
    case 9: width = w + 1 + recipe.a % 64; left = pick(recipe.b, width); break; // wider than the page
    case 10: left = -1 - recipe.a % 16; break;
    case 11: right = -1 - recipe.a % 16; break;
    case 12: left = pick(recipe.a, w); right = w - left + 1 + recipe.b % 8; break;
    case 13: width = -1 - recipe.a % 100; left = width; break;
    case 14: width = static_cast<int16_t>(recipe.a); left = static_cast<int16_t>(recipe.b);
        right = static_cast<int16_t>(recipe.c); break; // anything
    default: left = 32767; right = 32767; break;
    }
    const auto narrow = [](int32_t v) { return static_cast<int16_t>(v > 32767 ? 32767 : v < -32768 ? -32768 : v); };
    plane.width = narrow(width);
    plane.leftBlank = narrow(left);
    plane.rightBlank = narrow(right);
}

// The rules a line's geometry must keep: what the library checks.
bool soundGeometry(const PlaneLine &plane) {
    return plane.width >= 0 && plane.leftBlank >= 0 && plane.rightBlank >= 0 &&
           int32_t{plane.leftBlank} + plane.rightBlank <= plane.width;
}

void fillContent(const PlaneRecipe &recipe, PlaneBuffer &buffer) {
    uint32_t state = recipe.seed | 1;
    uint8_t *bytes = buffer.bytes.get();
    switch (recipe.pattern % 8) {
    case 0: break; // zeros
    case 1: case 2: // noise: incompressible
        for (size_t i = 0; i < buffer.size; ++i) bytes[i] = static_cast<uint8_t>(nextRandom(state));
        break;
    case 3: // runs
        for (size_t i = 0; i < buffer.size;) {
            const uint8_t value = static_cast<uint8_t>(nextRandom(state));
            const size_t run = nextRandom(state) % 300 + 1;
            for (size_t k = 0; k < run && i < buffer.size; ++k) bytes[i++] = value;
        }
        break;
    case 4: // sparse dots
        for (size_t i = 0; i < buffer.size; ++i) bytes[i] = nextRandom(state) % 13 == 0 ? uint8_t{0x10} : uint8_t{0};
        break;
    case 5: std::memset(bytes, 0xFF, buffer.size); break;
    case 6: // pairs and short runs, where the coder's choices meet
        for (size_t i = 0; i < buffer.size; ++i) bytes[i] = static_cast<uint8_t>((i / (1 + recipe.seed % 4)) & 0x03);
        break;
    default:
        if (buffer.size > 0) bytes[nextRandom(state) % buffer.size] = 0x01;
        break;
    }
}

// Clears the pixels outside [left, end) (the caller's obligation).
void clearOutside(PlaneBuffer &buffer, int bits, int32_t left, int32_t end) {
    const int perByte = 8 / bits;
    for (size_t i = 0; i < buffer.size; ++i) {
        const int32_t first = static_cast<int32_t>(i) * perByte;
        if (first >= left && first + perByte <= end) {
            i = static_cast<size_t>(end / perByte); // skip the bytes wholly inside
            if (i >= buffer.size) break;
        }
        for (int p = 0; p < perByte; ++p) {
            const int32_t pixel = static_cast<int32_t>(i) * perByte + p;
            if (pixel < left || pixel >= end) {
                buffer.bytes[i] &= static_cast<uint8_t>(~(((1u << bits) - 1) << (8 - bits * (p + 1))));
            }
        }
    }
}

BuiltLine buildLine(const LineRecipe &recipe, int32_t lineNumber, const Layout *layout, int16_t lineWidth) {
    BuiltLine line;
    line.planeCount = layout != nullptr ? layout->inputPlanes : 4;
    const size_t recordSize = 8 + 16 * static_cast<size_t>(line.planeCount);
    line.record = std::make_unique<uint8_t[]>(recordSize);
    std::memset(line.record.get(), 0, recordSize);
    line.input = reinterpret_cast<LineInput *>(line.record.get());
    line.input->lineNumber = lineNumber;
    line.input->reserved = -1;
    line.buffers.resize(static_cast<size_t>(line.planeCount));
    std::vector<int> owner(static_cast<size_t>(line.planeCount)); // the plane whose buffer each plane reads
    for (int p = 0; p < line.planeCount; ++p) {
        const PlaneRecipe &planeRecipe = recipe.planes[p];
        PlaneLine plane{};
        planeGeometry(planeRecipe, lineWidth, plane);
        const bool sound = soundGeometry(plane);
        const bool wider = layout != nullptr && layout->planeMode == 4 && plane.width > lineWidth;
        line.validGeometry = line.validGeometry && sound && !wider;
        plane.reserved = -1;
        PlaneBuffer &buffer = line.buffers[static_cast<size_t>(p)];
        const int bits = layout != nullptr ? layout->bits[p] : 4;
        const int32_t end = int32_t{plane.width} - plane.rightBlank;
        buffer.null = (planeRecipe.pattern & 0x30) == 0x30;
        // The bytes the caller must provide: up to byte (end - 1) >> s, the
        // end of the byte range, none for a blank or invalid line.
        if (sound && plane.leftBlank != plane.width && end >= 1) {
            buffer.size = static_cast<size_t>(((end - 1) >> shiftOf(bits)) + 1);
        }
        buffer.bytes = std::make_unique<uint8_t[]>(buffer.size);
        fillContent(planeRecipe, buffer);
        buffer.cleanEdges = (planeRecipe.pattern & 0xC0) != 0xC0;
        if (buffer.cleanEdges) clearOutside(buffer, bits, plane.leftBlank, end);
        plane.data = buffer.null ? nullptr : buffer.bytes.get();
        owner[static_cast<size_t>(p)] = p;
        const int root = p > 0 ? owner[static_cast<size_t>(p - 1)] : -1;
        PlaneBuffer *shared = root >= 0 ? &line.buffers[static_cast<size_t>(root)] : nullptr;
        if ((planeRecipe.kind & 0xE0) == 0xE0 && shared != nullptr && !shared->null && !buffer.null) {
            // This plane shares the bytes of the plane before it, over the
            // larger of their byte ranges.
            if (buffer.size > shared->size) {
                auto grown = std::make_unique<uint8_t[]>(buffer.size);
                std::memcpy(grown.get(), buffer.bytes.get(), buffer.size);
                std::memcpy(grown.get(), shared->bytes.get(), shared->size);
                shared->bytes = std::move(grown);
                shared->size = buffer.size;
                for (int q = 0; q < p; ++q) {
                    if (owner[static_cast<size_t>(q)] == root) line.input->planes[q].data = shared->bytes.get();
                }
            }
            plane.data = shared->bytes.get();
            owner[static_cast<size_t>(p)] = root;
            buffer.size = 0;
            buffer.bytes = std::make_unique<uint8_t[]>(0);
            line.aliased = true;
        }
        std::memcpy(line.record.get() + 8 + 16 * p, &plane, sizeof plane);
    }
    return line;
}

// ---------------------------------------------------------------------------
// Running the script.

const int32_t bigSteps[] = {2, 3, 7, 8, 9, 15, 16, 17, 64, 1000, 262136, 262144, 10'485'760, 22'600'000};

struct PageLog {
    int layout = -1;
    bool emitted = false; // sent at least one segment
    bool flushed = false; // flushed and completed
    bool clean = true;    // every line kept the caller's obligations on its edges
    std::map<int32_t, std::vector<Bytes>> lines; // line number -> bytes per output plane
};

struct ContextLog {
    Bytes stream;
    bool formFeed = false;
    std::vector<PageLog> pages;
};

struct RunResult {
    std::vector<ResultCode> results; // per op; for a repeated call, the repeat's
    std::vector<ContextLog> contexts;
};

enum class Mode { asWritten, withoutRefused, withFailures };

class Runner {
  public:
    Runner(const std::vector<Op> &ops, Mode mode, const std::vector<ResultCode> *reference)
        : ops_(ops), mode_(mode), reference_(reference) {}

    RunResult run() {
        for (size_t i = 0; i < ops_.size(); ++i) {
            if (mode_ == Mode::withoutRefused && (*reference_)[i] < 0 && skippable(ops_[i].call)) {
                result_.results.push_back((*reference_)[i]);
                continue;
            }
            result_.results.push_back(perform(ops_[i]));
            if (std::getenv("JOB_FUZZER_TRACE") != nullptr) {
                std::fprintf(stderr, "run %d op %zu call %d: %d\n", static_cast<int>(mode_), i,
                             static_cast<int>(ops_[i].call), result_.results.back());
            }
        }
        closeContext();
        return std::move(result_);
    }

  private:
    // The single calls that change nothing when they fail.  A failed
    // OutputInitTwo may keep its choice of form-feed mode; a run of lines
    // keeps the lines before the one that failed.
    static bool skippable(Call call) {
        return call != Call::open && call != Call::close && call != Call::initTwo && call != Call::lines &&
               call != Call::page;
    }

    // One op; in run C with its allocation failure and, after a failure,
    // its repeat.
    ResultCode perform(const Op &op) {
        if (mode_ != Mode::withFailures || op.failAt == 0 || op.call == Call::lines || op.call == Call::page) {
            return execute(op);
        }
        inkband::heapSeam::failAllocation(op.failAt);
        const ResultCode first = execute(op);
        const bool failed = inkband::heapSeam::failureHappened();
        inkband::heapSeam::failAllocation(0);
        if (!failed) {
            return first;
        }
        CHECK(first == (op.call == Call::open ? rcOpenFailed : rcNoMemory));
        return execute(op);
    }

    ResultCode execute(const Op &op) {
        switch (op.call) {
        case Call::open: {
            closeContext();
            const ResultCode result = OutputOpen(&context_);
            CHECK(result == rcOpened || result == rcOpenFailed);
            CHECK((result == rcOpened) == (context_ != nullptr));
            if (result == rcOpened) {
                result_.contexts.emplace_back();
                log_ = &result_.contexts.back();
                lineLayout_ = -1;
            }
            return result;
        }
        case Call::close: closeContext(); return rcOk;
        case Call::initTwo: {
            const ResultCode result =
                OutputInitTwo(&context_, op.block.null ? nullptr : &op.block.params, op.interfaceNumber);
            if (result == rcOk) {
                CHECK(op.block.layout >= 0 && op.interfaceNumber == 495);
                lineLayout_ = op.block.layout;
                log_->formFeed = op.block.params.formFeedFlag == 1;
            }
            return result;
        }
        case Call::initPart: return initPart(op.block);
        case Call::produce: return produce(op.line, 0);
        case Call::complete: return complete();
        case Call::flush: return flush();
        case Call::formFeed: {
            OutputDescriptor *descriptor = sentinel();
            const ResultCode result = OutputFormFeedThree(&context_, &descriptor, op.count);
            return taken(result, descriptor);
        }
        case Call::other: return other(op.variant);
        case Call::lines: {
            ResultCode result = rcOk;
            for (int32_t k = 0; k < op.count && result >= 0; ++k) {
                result = produce(op.line, k);
                if (result >= 0) result = complete();
            }
            return result;
        }
        case Call::page: {
            ResultCode result = initPart(op.block);
            for (int32_t k = 0; k < op.count && result >= 0; ++k) {
                result = produce(op.line, k);
                if (result >= 0) result = complete();
            }
            if (result >= 0) result = flush();
            if (result >= 0) result = complete();
            return result;
        }
        }
        return rcOk;
    }

    static OutputDescriptor *sentinel() {
        static OutputDescriptor marker;
        return &marker;
    }

    void closeContext() {
        OutputClose(&context_);
        context_ = nullptr;
        log_ = nullptr;
        flushPending_ = false;
        sent_.reset();
    }

    PageLog *page() { return log_ != nullptr && !log_->pages.empty() ? &log_->pages.back() : nullptr; }

    ResultCode initPart(const Block &block) {
        const ResultCode result = OutputInitPart(&context_, block.null ? nullptr : &block.params);
        // Every page of a normal job may bring its own layout and width; a
        // later page of a form-feed job continues on the first page's blocks
        // and is refused, with -128, when they cannot carry it.
        const bool continues = context_ != nullptr && log_->formFeed && !log_->pages.empty();
        const bool carried = !continues || (block.layout >= 0 && block.params.lineWidth <= lineWidth_ &&
                                            sameFormats(layouts[block.layout], layouts[lineLayout_]));
        const bool admitted = result == rcOk || result == rcInvalid; // not refused by the call order
        if (context_ != nullptr && !block.null && block.layout >= 0 && block.params.lineWidth >= 0 && admitted) {
            CHECK((result == rcOk) == carried);
        }
        if (result == rcOk) {
            CHECK(block.layout >= 0 && block.params.lineWidth >= 0 && carried);
            if (!continues) {
                log_->pages.emplace_back();
                log_->pages.back().layout = block.layout;
                lineLayout_ = block.layout;
                lineWidth_ = block.params.lineWidth;
            }
            lastLine_ = -1;
        }
        return result;
    }

    int32_t lineNumberFor(const LineRecipe &recipe, int32_t step) const {
        const int64_t last = lastLine_;
        int64_t number = 0;
        switch (recipe.numbering % 16) {
        case 0: case 1: case 2: case 3: case 4: number = last + 1; break;
        case 5: case 6: number = last + 1 + recipe.value % 16; break;
        case 7: number = last + bigSteps[recipe.value % std::size(bigSteps)]; break;
        case 8: number = last; break;
        case 9: number = last - 1 - recipe.value % 9; break;
        case 10: number = -1 - static_cast<int64_t>(recipe.value % 1000); break;
        case 11: number = INT32_MAX - static_cast<int64_t>(recipe.value % 20); break;
        case 12: number = static_cast<int32_t>(recipe.value); break;
        case 13: number = recipe.value % 64; break;
        default: number = last + 1 + (recipe.value >> (recipe.value % 31)); break;
        }
        number += step;
        return static_cast<int32_t>(number < INT32_MIN ? INT32_MIN : number > INT32_MAX ? INT32_MAX : number);
    }

    // Copies the segments of a successful producing call into the stream
    // and checks the descriptor; a failed call must have left it alone.
    ResultCode taken(ResultCode result, OutputDescriptor *descriptor) {
        if (result < 0) {
            CHECK(descriptor == sentinel());
            return result;
        }
        CHECK(result == rcOk && descriptor != nullptr && descriptor != sentinel());
        CHECK(descriptor->segmentCount >= 0 && descriptor->segmentCount <= 88);
        CHECK(descriptor->segmentCount == 0 || descriptor->segments != nullptr);
        for (uint8_t reserved : descriptor->reserved) CHECK(reserved == 0);
        sent_ = Sent{descriptor, descriptor->segmentCount, {}, {}};
        for (int i = 0; i < descriptor->segmentCount; ++i) {
            const OutputSegment &segment = descriptor->segments[i];
            CHECK(segment.length < 65536 && segment.reserved == 0);
            CHECK(segment.length == 0 || segment.data != nullptr);
            log_->stream.insert(log_->stream.end(), segment.data, segment.data + segment.length);
            sent_->starts.push_back(segment.data);
            sent_->bytes.emplace_back(segment.data, segment.data + segment.length);
        }
        if (descriptor->segmentCount > 0 && page() != nullptr) page()->emitted = true;
        return result;
    }

    ResultCode produce(const LineRecipe &recipe, int32_t step) {
        const Layout *layout = lineLayout_ >= 0 ? &layouts[lineLayout_] : nullptr;
        const int32_t number = lineNumberFor(recipe, step);
        BuiltLine line = buildLine(recipe, number, layout, lineWidth_);
        std::vector<Bytes> before;
        for (const PlaneBuffer &buffer : line.buffers) before.emplace_back(buffer.bytes.get(), buffer.bytes.get() + buffer.size);

        OutputDescriptor *descriptor = sentinel();
        const ResultCode result = OutputProduceThree(&context_, recipe.nullLine ? nullptr : line.input, &descriptor);
        taken(result, descriptor);

        // Caller bytes: only a successful six-plane call writes them, and
        // then only zeros in front of the range and outside pixels of edge bytes.
        const bool split = layout != nullptr && layout->planeMode == 4 && result == rcOk;
        for (size_t p = 0; p < line.buffers.size() && !(split && line.aliased); ++p) {
            const PlaneBuffer &buffer = line.buffers[p];
            const PlaneLine &plane = line.input->planes[p];
            for (size_t i = 0; i < buffer.size; ++i) {
                const uint8_t now = buffer.bytes[i];
                const uint8_t was = before[p][i];
                if (now == was) continue;
                CHECK(split);
                const int32_t leadingBytes = plane.leftBlank >> 1;
                if (static_cast<int32_t>(i) < leadingBytes && now == 0) continue;
                uint8_t inside = 0;
                for (int q = 0; q < 2; ++q) {
                    const int32_t pixel = static_cast<int32_t>(i) * 2 + q;
                    if (pixel >= plane.leftBlank && pixel < plane.width - plane.rightBlank) {
                        inside = static_cast<uint8_t>(inside | (q == 0 ? 0xF0 : 0x0F));
                    }
                }
                CHECK(now == (was & inside));
            }
        }
        if (result < 0) {
            CHECK(result == rcInvalid || result == rcOutOfOrder || result == rcStateError || result == rcNoMemory);
            return result;
        }
        CHECK(layout != nullptr && !recipe.nullLine && line.validGeometry);
        CHECK(number >= 0 && number > lastLine_);
        lastLine_ = number;
        if (PageLog *log = page(); log != nullptr) {
            std::vector<Bytes> planes;
            for (size_t p = 0; p < line.buffers.size(); ++p) {
                log->clean = log->clean && line.buffers[p].cleanEdges && !line.aliased;
                planes.push_back(expectedBytes(line, p, layout->bits[p]));
            }
            if (layout->planeMode == 4) planes = splitPlanes(planes);
            log->lines[number] = std::move(planes);
        }
        return result;
    }

    // What the printer receives for one plane: bytes from 0 to the end of
    // the byte range, those in front of leftBlank's byte cleared, trailing
    // zeros cut.
    static Bytes expectedBytes(const BuiltLine &line, size_t p, int bits) {
        const PlaneBuffer &buffer = line.buffers[p];
        const PlaneLine &plane = line.input->planes[p];
        Bytes out;
        if (buffer.null || plane.leftBlank == plane.width) return out;
        const size_t lo = static_cast<size_t>(plane.leftBlank >> shiftOf(bits));
        for (size_t i = 0; i < buffer.size; ++i) out.push_back(i < lo ? 0 : buffer.bytes[i]);
        while (!out.empty() && out.back() == 0) out.pop_back();
        return out;
    }

    static std::vector<Bytes> splitPlanes(const std::vector<Bytes> &in) {
        static const uint8_t firstSet[8] = {0x00, 0x01, 0x03, 0x05, 0x07, 0x09, 0x0B, 0x0C};
        static const uint8_t secondSet[8] = {0x00, 0x02, 0x04, 0x06, 0x08, 0x0A, 0x0B, 0x0D};
        std::vector<Bytes> out(6);
        for (size_t p = 0; p < 3; ++p) {
            for (int set = 0; set < 2; ++set) {
                const uint8_t *table = set == 0 ? firstSet : secondSet;
                Bytes &bytes = out[p + 3 * static_cast<size_t>(set)];
                for (uint8_t x : in[p]) {
                    const auto level = [&](int v) { return v < 8 ? table[v] : uint8_t{0}; };
                    bytes.push_back(static_cast<uint8_t>(level(x >> 4) << 4 | level(x & 15)));
                }
                while (!bytes.empty() && bytes.back() == 0) bytes.pop_back();
            }
        }
        return out;
    }

    ResultCode complete() {
        // Until the completion the segments stay as they were handed out,
        // whatever was called in between.
        if (sent_) {
            CHECK(sent_->descriptor->segmentCount == sent_->count);
            for (int i = 0; i < sent_->count; ++i) {
                const OutputSegment &segment = sent_->descriptor->segments[i];
                const Bytes &bytes = sent_->bytes[static_cast<size_t>(i)];
                CHECK(segment.data == sent_->starts[static_cast<size_t>(i)] && segment.length == bytes.size());
                CHECK(std::memcmp(segment.data, bytes.data(), bytes.size()) == 0);
            }
        }
        const ResultCode result = OutputCompleteThree(&context_);
        if (result == rcOk) sent_.reset();
        if (result == rcOk && flushPending_ && page() != nullptr) {
            page()->flushed = true;
        }
        flushPending_ = false;
        return result;
    }

    ResultCode flush() {
        OutputDescriptor *descriptor = sentinel();
        const ResultCode result = OutputFlushThree(&context_, &descriptor);
        taken(result, descriptor);
        if (result == rcOk) {
            flushPending_ = log_ != nullptr && !log_->formFeed;
            if (page() != nullptr && !log_->formFeed) page()->emitted = true;
        }
        return result;
    }

    ResultCode other(uint8_t variant) {
        OutputContext *none = nullptr;
        OutputDescriptor *descriptor = sentinel();
        const JobParams params{};
        LineInput line{};
        ResultCode result = rcOk;
        switch (variant % 16) {
        case 0: result = OutputInit(&context_); break;
        case 1: result = OutputProduce(&context_); break;
        case 2: result = OutputProduceTwo(&context_); break;
        case 3: result = OutputFlush(&context_); break;
        case 4: result = OutputFormFeed(&context_); break;
        case 5: result = OutputComplete(&context_); break;
        case 6: CHECK(OutputOpen(nullptr) == rcOpenFailed); return rcInvalid;
        case 7: result = OutputInitTwo(&none, &params, 495); break;
        case 8: result = OutputInitPart(&none, &params); break;
        case 9: result = OutputProduceThree(&none, &line, &descriptor); break;
        case 10: result = OutputCompleteThree(&none); break;
        case 11: result = OutputFlushThree(&none, &descriptor); break;
        case 12: result = OutputFormFeedThree(&none, &descriptor, 8); break;
        default: OutputClose(&none); return rcInvalid;
        }
        CHECK(result == rcInvalid && descriptor == sentinel());
        return result;
    }

    const std::vector<Op> &ops_;
    Mode mode_;
    const std::vector<ResultCode> *reference_;
    RunResult result_;
    OutputContext *context_ = nullptr;
    ContextLog *log_ = nullptr;
    int lineLayout_ = -1;   // the page's layout (the job's before its first page)
    int16_t lineWidth_ = 0; // the width the page's blocks were sized for
    int32_t lastLine_ = -1;
    bool flushPending_ = false;

    // The segments of the last producing call, as handed out.
    struct Sent {
        OutputDescriptor *descriptor;
        int16_t count;
        std::vector<const uint8_t *> starts;
        std::vector<Bytes> bytes;
    };
    std::optional<Sent> sent_;
};

// ---------------------------------------------------------------------------
// Checking the streams of run A.

const uint8_t *lettersOf(int planeMode, size_t &count) {
    static const uint8_t three[] = {'C', 'M', 'Y'};
    static const uint8_t one[] = {'K'};
    static const uint8_t four[] = {'C', 'M', 'Y', 'K'};
    static const uint8_t six[] = {'C', 'M', 'Y', 0xC3, 0xCD, 0xD9};
    switch (planeMode) {
    case 1: count = 3; return three;
    case 2: count = 1; return one;
    case 3: count = 4; return four;
    default: count = 6; return six;
    }
}

void checkStream(const ContextLog &log) {
    if (log.stream.empty()) return;
    if (const char *dump = std::getenv("JOB_FUZZER_STREAM"); dump != nullptr) {
        if (FILE *file = std::fopen(dump, "wb"); file != nullptr) {
            std::fwrite(log.stream.data(), 1, log.stream.size(), file);
            std::fclose(file);
        }
    }
    inkband::decode::DecodeOptions options;
    options.maxLineBytes = 20000;
    int32_t highest = 0;
    for (const PageLog &page : log.pages) {
        if (!page.lines.empty()) highest = page.lines.rbegin()->first > highest ? page.lines.rbegin()->first : highest;
    }
    options.keepLines = !log.formFeed && highest < (1 << 16);
    options.strict = !log.formFeed;
    const inkband::decode::DecodeResult decoded = inkband::decode::decodeStream(log.stream, options);
    if (!decoded.ok) {
        std::fprintf(stderr, "job_fuzzer: stream fault at %zu: %s\n", decoded.errorOffset, decoded.error.c_str());
        fail("the stream decodes", __LINE__);
    }
    if (!options.keepLines) return;
    size_t decodedPage = 0;
    for (const PageLog &page : log.pages) {
        if (!page.emitted) continue;
        CHECK(decodedPage < decoded.pages.size());
        const inkband::decode::DecodedPage &got = decoded.pages[decodedPage++];
        if (!page.flushed || !page.clean || page.layout < 0) continue;
        size_t letterCount = 0;
        const uint8_t *letters = lettersOf(layouts[page.layout].planeMode, letterCount);
        for (size_t plane = 0; plane < letterCount; ++plane) {
            const auto found = got.lines.find(letters[plane]);
            const std::vector<Bytes> none;
            const std::vector<Bytes> &lines = found == got.lines.end() ? none : found->second;
            int32_t end = static_cast<int32_t>(lines.size());
            if (!page.lines.empty() && page.lines.rbegin()->first + 1 > end) end = page.lines.rbegin()->first + 1;
            for (int32_t n = 0; n < end; ++n) {
                Bytes line = n < static_cast<int32_t>(lines.size()) ? lines[static_cast<size_t>(n)] : Bytes{};
                while (!line.empty() && line.back() == 0) line.pop_back();
                const auto want = page.lines.find(n);
                const Bytes expected = want == page.lines.end() ? Bytes{} : want->second[plane];
                if (line != expected) {
                    std::fprintf(stderr, "job_fuzzer: page %zu plane %zu line %d differs: %zu bytes, expected %zu\n",
                                 decodedPage - 1, plane, n, line.size(), expected.size());
                    fail("decoded lines match", __LINE__);
                }
            }
        }
    }
}

bool sameContexts(const RunResult &a, const RunResult &b) {
    if (a.contexts.size() != b.contexts.size()) return false;
    for (size_t i = 0; i < a.contexts.size(); ++i) {
        if (a.contexts[i].stream != b.contexts[i].stream) return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::vector<Op> ops = parseScript(data, size);
    const int64_t liveBefore = inkband::heapSeam::counters().liveBlocks;

    const RunResult a = Runner(ops, Mode::asWritten, nullptr).run();
    CHECK(inkband::heapSeam::counters().liveBlocks == liveBefore);
    for (const ContextLog &log : a.contexts) checkStream(log);

    const RunResult b = Runner(ops, Mode::withoutRefused, &a.results).run();
    CHECK(inkband::heapSeam::counters().liveBlocks == liveBefore);
    CHECK(b.results == a.results);
    CHECK(sameContexts(a, b));

    const RunResult c = Runner(ops, Mode::withFailures, &a.results).run();
    CHECK(inkband::heapSeam::counters().liveBlocks == liveBefore);
    CHECK(c.results == a.results);
    CHECK(sameContexts(a, c));
    return 0;
}
