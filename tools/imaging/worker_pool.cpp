/*
 * Spreads the items of one task over the workers and the calling thread. run() publishes the task
 * under the mutex and raises generation_ to wake the workers; all threads then claim items through
 * next_ in drain(). The task's fields are shared, so runs must not overlap or nest.
 */
#include "worker_pool.h"

namespace inkband::imaging::detail {

WorkerPool::WorkerPool(int threads) {
    for (int t = 1; t < threads; ++t) {
        workers_.emplace_back([this, t] { work(t); });
    }
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the lock, so that no worker misses it between its test and its sleep.
        stop_ = true;
    }
    wake_.notify_all();
    for (std::thread &worker : workers_) worker.join();
}

void WorkerPool::drain(int thread) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (next_ < count_) {
        const int item = next_++;
        lock.unlock();
        try {
            (*task_)(item, thread);
        } catch (...) {
            lock.lock();
            if (!failure_) failure_ = std::current_exception();
            // Hands out no further items; those already running still finish.
            next_ = count_;
            continue;
        }
        lock.lock();
    }
}

void WorkerPool::work(int thread) {
    unsigned seen = 0;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [&] { return stop_ || generation_ != seen; });
            if (stop_) return;
            seen = generation_;
            // Counted before the lock is released, so that run() cannot return while this worker
            // holds an item.
            ++busy_;
        }
        drain(thread);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            --busy_;
        }
        done_.notify_all();
    }
}

void WorkerPool::run(int count, const std::function<void(int, int)> &item) {
    if (workers_.empty() || count <= 1) {
        for (int i = 0; i < count; ++i) item(i, 0);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        task_ = &item;
        count_ = count;
        next_ = 0;
        failure_ = nullptr;
        ++generation_;
    }
    wake_.notify_all();
    drain(0);
    std::exception_ptr failure;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // A worker waking after this finds no item left and never touches task_.
        done_.wait(lock, [&] { return busy_ == 0 && next_ >= count_; });
        task_ = nullptr;
        failure = failure_;
    }
    if (failure) std::rethrow_exception(failure);
}

} // namespace inkband::imaging::detail
