#include "worker_pool.h"

namespace inkband::imaging::detail {

WorkerPool::WorkerPool(int threads) {
    if (threads > 1) {
        for (int t = 0; t < threads; ++t) workers_.emplace_back([this, t] { work(t); });
    }
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    for (std::thread &worker : workers_) worker.join();
}

void WorkerPool::start(std::vector<Stage> stages) {
    active_ = true;
    if (workers_.empty()) {
        failure_ = nullptr;
        try {
            for (const Stage &stage : stages) {
                for (int i = 0; i < stage.count; ++i) stage.run(i, 0);
            }
        } catch (...) {
            failure_ = std::current_exception();
        }
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stages_ = std::move(stages);
        stage_ = 0;
        next_ = finished_ = 0;
        failure_ = nullptr;
        complete_ = false;
        // Skip empty stages.
        while (stage_ < stages_.size() && stages_[stage_].count == 0) ++stage_;
        complete_ = stage_ == stages_.size();
    }
    wake_.notify_all();
}

void WorkerPool::wait() {
    if (!active_) return;
    active_ = false;
    if (!workers_.empty()) {
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [&] { return complete_; });
        stages_.clear();
    }
    if (failure_) {
        std::exception_ptr failure = failure_;
        failure_ = nullptr;
        std::rethrow_exception(failure);
    }
}

void WorkerPool::work(int thread) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return stop_ || (!complete_ && next_ < stages_[stage_].count); });
        if (stop_) return;
        const size_t stage = stage_;
        const int item = next_++;
        lock.unlock();
        std::exception_ptr failure;
        try {
            stages_[stage].run(item, thread);
        } catch (...) {
            failure = std::current_exception();
        }
        lock.lock();
        if (failure && !failure_) failure_ = failure;
        if (++finished_ == stages_[stage].count) {
            // The stage is done: the next one (none after a failure).
            do {
                ++stage_;
            } while (!failure_ && stage_ < stages_.size() && stages_[stage_].count == 0);
            next_ = finished_ = 0;
            if (failure_ || stage_ >= stages_.size()) {
                complete_ = true;
                done_.notify_all();
            } else {
                wake_.notify_all();
            }
        }
    }
}

} // namespace inkband::imaging::detail
