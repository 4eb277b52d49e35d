/*
 * Runs one job at a time: run() posts it and wakes the workers, then the caller and the workers
 * claim item numbers in take() until none is left. Items run unlocked, while the counters, the
 * item pointer and the failure are touched only with mutex_ held.
 */
#include "task_pool.h"

namespace inkband::frontend {

TaskPool::TaskPool(int threads) {
    for (int t = 1; t < threads; ++t) workers_.emplace_back([this, t] { work(t); });
}

TaskPool::~TaskPool() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    for (std::thread &worker : workers_) worker.join();
}

void TaskPool::run(int count, const std::function<void(int item, int thread)> &item) {
    std::unique_lock<std::mutex> lock(mutex_);
    item_ = &item;
    count_ = count;
    next_ = 0;
    failure_ = nullptr;
    ++generation_;
    if (!workers_.empty() && count > 1) wake_.notify_all();
    lock.unlock();
    take(0);
    lock.lock();
    // Waits out items still running on workers, which call through a pointer to the caller's
    // function.
    done_.wait(lock, [&] { return running_ == 0 && next_ >= count_; });
    item_ = nullptr;
    if (failure_) std::rethrow_exception(failure_);
}

void TaskPool::work(int thread) {
    unsigned seen = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // A worker that wakes after the last item was claimed sleeps on, so it misses that job
        // harmlessly.
        wake_.wait(lock, [&] { return stop_ || (generation_ != seen && next_ < count_); });
        if (stop_) return;
        seen = generation_;
        lock.unlock();
        take(thread);
        lock.lock();
    }
}

void TaskPool::take(int thread) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (next_ < count_) {
        const int i = next_++;
        // Counted under the same lock as the claim, so run() cannot return between the two.
        ++running_;
        const std::function<void(int, int)> &item = *item_;
        lock.unlock();
        try {
            item(i, thread);
        } catch (...) {
            lock.lock();
            if (!failure_) failure_ = std::current_exception();
            next_ = count_; // the items not started are dropped
            --running_;
            break;
        }
        lock.lock();
        --running_;
    }
    if (running_ == 0 && next_ >= count_) done_.notify_all();
}

} // namespace inkband::frontend
