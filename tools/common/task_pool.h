// Items of a job spread over a few threads, the caller's among them: the
// front ends' own work beside the imaging library's (placing a page's rows).
#pragma once

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace inkband::frontend {

class TaskPool {
public:
    // `threads` in all, the caller's counted: with one, run() runs every
    // item itself.
    explicit TaskPool(int threads);
    ~TaskPool();
    TaskPool(const TaskPool &) = delete;
    TaskPool &operator=(const TaskPool &) = delete;

    int threads() const { return static_cast<int>(workers_.size()) + 1; }

    // item(i, thread) for every i in 0 .. count - 1, thread 0 .. threads() - 1
    // (for scratch); returns once all have run and rethrows the first
    // exception of an item.
    void run(int count, const std::function<void(int item, int thread)> &item);

private:
    void work(int thread);
    // Runs items until none is left (or one failed).
    void take(int thread);

    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    const std::function<void(int, int)> *item_ = nullptr;
    int count_ = 0, next_ = 0, running_ = 0;
    unsigned generation_ = 0;
    bool stop_ = false;
    std::exception_ptr failure_;
};

} // namespace inkband::frontend
