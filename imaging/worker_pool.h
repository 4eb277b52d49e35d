// A fixed set of worker threads that run queued jobs in the background:
// each job's stages in order, the items of a stage spread over the threads.
// Several jobs are in flight at once: a thread takes the next item of the
// oldest job that has one ready, so no thread idles at the end of a job
// while a later one has work.  Each thread has its own share of a stage's
// items (thread t the t-th run of them, the same items job after job, so
// that what they write stays in its cache) and takes from the end of
// another's share once its own is done.  The caller takes the jobs back in
// the order it queued them.
#pragma once

#include <condition_variable>
#include <deque>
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
        // An ordered stage starts only once the same stage of the job queued
        // before is done (state carried from job to job).
        bool ordered = false;
    };

    // With one thread there are no workers: submit runs the job itself.
    explicit WorkerPool(int threads);
    ~WorkerPool();
    WorkerPool(const WorkerPool &) = delete;
    WorkerPool &operator=(const WorkerPool &) = delete;

    int threads() const { return workers_.empty() ? 1 : static_cast<int>(workers_.size()); }

    // Queues a job behind the others.
    void submit(std::vector<Stage> stages);
    // Jobs queued and not yet taken back.
    int queued() const { return queued_; }
    // True when the oldest queued job is done (there is one).
    bool oldestDone();
    // Waits for the oldest queued job and takes it back; rethrows the first
    // exception of an item (after one, the items of later jobs are not run
    // and every later wait rethrows it too).
    void waitOldest();
    // Waits for every queued job, dropping them and any exception.
    void drop() noexcept;

private:
    struct Job {
        std::vector<Stage> stages;
        size_t stage = 0;
        int taken = 0, finished = 0;
        // The stage's items not yet taken of each thread's share: from[t]
        // up to to[t].
        std::vector<int> from, to;
        bool done() const { return stage >= stages.size(); }
    };

    void work(int thread);
    // The next item ready to run, under the lock; false when there is none.
    bool pick(int thread, Job *&job, size_t &stage, int &item);
    // Skips empty stages and shares out the items of the stage reached.
    void beginStage(Job &job);
    // The next item of a ready stage for `thread`.
    static int take(Job &job, int thread);

    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    std::deque<Job> jobs_;
    int queued_ = 0, idle_ = 0;
    bool waiting_ = false, stop_ = false;
    std::exception_ptr failure_;
};

} // namespace inkband::imaging::detail
