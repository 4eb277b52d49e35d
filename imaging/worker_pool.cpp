/*
 * Runs staged jobs on threads that share one mutex. submit appends a job, the workers loop through
 * pick and run the items outside the lock, and whichever worker finishes a stage's last item opens
 * the next stage. Submitting and taking back belong to one caller thread, since queued_ changes
 * without the lock. The first exception is kept for the whole pool, not per job, until drop clears
 * it.
 */
#include "worker_pool.h"

namespace inkband::imaging::detail {

WorkerPool::WorkerPool(int threads) {
    if (threads > 1) {
        for (int t = 0; t < threads; ++t) workers_.emplace_back([this, t] { work(t); });
    }
}

WorkerPool::~WorkerPool() {
    // Must come before stop_ is set: a worker returns on stop_ even if items are left.
    drop();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    for (std::thread &worker : workers_) worker.join();
}

// An empty stage has to be skipped here, because a stage ends only when a finished item brings the
// count up to its total. Ten items on four threads are shared as 0-1, 2-4, 5-6 and 7-9.
void WorkerPool::beginStage(Job &job) {
    while (!job.done() && job.stages[job.stage].count == 0) ++job.stage;
    job.taken = job.finished = 0;
    if (job.done()) return;
    const int count = job.stages[job.stage].count, threads = static_cast<int>(workers_.size());
    job.from.resize(workers_.size());
    job.to.resize(workers_.size());
    for (int t = 0; t < threads; ++t) {
        job.from[static_cast<size_t>(t)] = count * t / threads;
        job.to[static_cast<size_t>(t)] = count * (t + 1) / threads;
    }
}

// Needs the lock and a stage with taken < count, so that at least one share still holds an item.
int WorkerPool::take(Job &job, int thread) {
    ++job.taken;
    const size_t own = static_cast<size_t>(thread);
    if (job.from[own] < job.to[own]) return job.from[own]++;
    // The share with the most left gives its last item.
    size_t most = 0;
    for (size_t t = 1; t < job.to.size(); ++t) {
        if (job.to[t] - job.from[t] > job.to[most] - job.from[most]) most = t;
    }
    return --job.to[most];
}

void WorkerPool::submit(std::vector<Stage> stages) {
    ++queued_;
    if (workers_.empty()) {
        if (!failure_) {
            try {
                for (const Stage &stage : stages) {
                    for (int i = 0; i < stage.count; ++i) stage.run(i, 0);
                }
            } catch (...) {
                failure_ = std::current_exception();
            }
        }
        // An empty job counts as done, so waitOldest has something to pop.
        jobs_.emplace_back();
        return;
    }
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Workers keep Job pointers while unlocked; a deque leaves them valid when jobs are added
        // at the back or popped at the front.
        Job &job = jobs_.emplace_back();
        job.stages = std::move(stages);
        beginStage(job);
        wake = idle_ > 0 && !job.done();
    }
    if (wake) wake_.notify_all();
}

bool WorkerPool::oldestDone() {
    if (queued_ == 0) return false;
    if (workers_.empty()) return true;
    std::lock_guard<std::mutex> lock(mutex_);
    return jobs_.front().done();
}

void WorkerPool::waitOldest() {
    if (queued_ == 0) return;
    // Counted down before any rethrow, so the loop in drop ends even when every wait throws.
    --queued_;
    std::exception_ptr failure;
    if (workers_.empty()) {
        jobs_.pop_front();
        failure = failure_;
    } else {
        std::unique_lock<std::mutex> lock(mutex_);
        waiting_ = true;
        done_.wait(lock, [&] { return jobs_.front().done(); });
        waiting_ = false;
        jobs_.pop_front();
        failure = failure_;
    }
    if (failure) std::rethrow_exception(failure);
}

void WorkerPool::drop() noexcept {
    while (queued_ > 0) {
        try {
            waitOldest();
        } catch (...) {
            // Dropped with the jobs.
        }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    failure_ = nullptr;
}

bool WorkerPool::pick(int thread, Job *&job, size_t &stage, int &item) {
    const Job *before = nullptr;
    for (Job &candidate : jobs_) {
        // An ordered stage 1 waits until the job before has reached stage 2; the front job has
        // none to wait for.
        const bool ready = !candidate.done() && candidate.taken < candidate.stages[candidate.stage].count &&
                           (!candidate.stages[candidate.stage].ordered || before == nullptr ||
                            before->stage > candidate.stage);
        if (ready) {
            job = &candidate;
            stage = candidate.stage;
            item = take(candidate, thread);
            return true;
        }
        before = &candidate;
    }
    return false;
}

void WorkerPool::work(int thread) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (stop_) return;
        Job *job = nullptr;
        size_t stage = 0;
        int item = 0;
        if (!pick(thread, job, stage, item)) {
            ++idle_;
            wake_.wait(lock);
            --idle_;
            continue;
        }
        // After a failure items are still taken and counted, just not run, so that the queued jobs
        // reach done.
        const bool skip = failure_ != nullptr;
        lock.unlock();
        std::exception_ptr failure;
        if (!skip) {
            try {
                // Safe to read unlocked: the stage cannot advance, nor the job be popped, before
                // this item is counted.
                job->stages[stage].run(item, thread);
            } catch (...) {
                failure = std::current_exception();
            }
        }
        lock.lock();
        if (failure && !failure_) failure_ = failure;
        if (++job->finished == job->stages[stage].count) {
            // The stage is done: the job's next one, and the same stage of
            // the job after it, may start.
            ++job->stage;
            beginStage(*job);
            if (job->done() && waiting_ && job == &jobs_.front()) done_.notify_one();
            if (idle_ > 0) wake_.notify_all();
        }
    }
}

} // namespace inkband::imaging::detail
