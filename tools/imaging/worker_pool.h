// A fixed set of worker threads that run the items of one task at a time.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace inkband::imaging::detail {

class WorkerPool {
public:
    // `threads` in total, the caller's thread among them.
    explicit WorkerPool(int threads);
    ~WorkerPool();
    WorkerPool(const WorkerPool &) = delete;
    WorkerPool &operator=(const WorkerPool &) = delete;

    int threads() const { return static_cast<int>(workers_.size()) + 1; }

    // Calls item(i, thread) for i in 0 .. count - 1, spread over the threads
    // (thread in 0 .. threads() - 1 names the thread's scratch), and returns
    // when all are done; rethrows the first exception of an item.
    void run(int count, const std::function<void(int item, int thread)> &item);

private:
    void work(int thread);
    void drain(int thread);

    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    const std::function<void(int, int)> *task_ = nullptr;
    int count_ = 0, next_ = 0, busy_ = 0;
    unsigned generation_ = 0;
    bool stop_ = false;
    std::exception_ptr failure_;
};

} // namespace inkband::imaging::detail
