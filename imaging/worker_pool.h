// A fixed set of worker threads that run one job at a time in the
// background: stages in order, the items of a stage spread over the threads.
#pragma once

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace inkband::imaging::detail {

class WorkerPool {
public:
    struct Stage {
        int count = 0;
        std::function<void(int item, int thread)> run; // thread: 0 .. threads() - 1, for scratch
    };

    // With one thread there are no workers: start runs the job itself.
    explicit WorkerPool(int threads);
    ~WorkerPool();
    WorkerPool(const WorkerPool &) = delete;
    WorkerPool &operator=(const WorkerPool &) = delete;

    int threads() const { return workers_.empty() ? 1 : static_cast<int>(workers_.size()); }

    // Starts a job; the previous one must have been waited for.
    void start(std::vector<Stage> stages);
    // Waits for the job and rethrows the first exception of an item.
    void wait();
    bool busy() const { return active_; }

private:
    void work(int thread);

    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    std::vector<Stage> stages_;
    size_t stage_ = 0;
    int next_ = 0, finished_ = 0;
    bool active_ = false, complete_ = true, stop_ = false;
    std::exception_ptr failure_;
};

} // namespace inkband::imaging::detail
