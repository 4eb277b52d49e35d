// A ring of chunks between two threads: one fills them in turn, the other
// takes them in the same order, with at most the ring's size in flight.
// With a ring of one and no second thread, the filling side alone uses it
// as its one buffer (free() never waits).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

namespace inkband::frontend {

template <class Chunk> class ChunkRing {
public:
    ChunkRing(size_t count, const Chunk &empty) : chunks_(count, empty) {}
    ChunkRing(const ChunkRing &) = delete;
    ChunkRing &operator=(const ChunkRing &) = delete;

    // Filling side: the chunk to fill next (the same until it is
    // published), nullptr once either side stopped.
    Chunk *free() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return stopped_ || produced_ - consumed_ < chunks_.size(); });
        return stopped_ ? nullptr : &chunks_[produced_ % chunks_.size()];
    }
    void publish() {
        change([&] { ++produced_; });
    }
    // No more chunks come: the taking side gets those published, then nullptr.
    void close() {
        change([&] { closed_ = true; });
    }
    // Taking side: the next chunk, nullptr at the end or once either side
    // stopped.
    Chunk *next() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return stopped_ || closed_ || consumed_ < produced_; });
        return !stopped_ && consumed_ < produced_ ? &chunks_[consumed_ % chunks_.size()] : nullptr;
    }
    void release() {
        change([&] { ++consumed_; });
    }
    // Either side gives up: the other's waits end.
    void stop() {
        change([&] { stopped_ = true; });
    }

private:
    template <class Change> void change(Change &&what) {
        const std::lock_guard<std::mutex> lock(mutex_);
        what();
        changed_.notify_all();
    }

    std::vector<Chunk> chunks_;
    std::mutex mutex_;
    std::condition_variable changed_;
    size_t produced_ = 0, consumed_ = 0; // chunks published, and released
    bool closed_ = false, stopped_ = false;
};

} // namespace inkband::frontend
