// Worker threads of the batch (odxworkers.h).
#include "ordilexutil/odxworkers.h"

#include <algorithm>

namespace odx {

WorkerPool::WorkerPool(int32_t threads) {
    threads_.reserve(static_cast<size_t>(std::max(threads, 1)));
    for (int32_t t = 0; t < std::max(threads, 1); ++t)
        threads_.emplace_back([this](std::stop_token stop) { Loop(stop); });
}

// Drains the queue before asking the threads to stop. threads_ is declared last, so its jthreads
// are joined before the mutex and conditions they use are destroyed.
WorkerPool::~WorkerPool() {
    {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [&] { return queue_.empty() && running_.empty(); });
    }
    for (std::jthread& t : threads_) t.request_stop();
    ready_.notify_all();
}

void WorkerPool::Submit(const void* key, std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back({key, std::move(work)});
    }
    ready_.notify_one();
}

// Returns at once for a key neither queued nor running; with a key submitted twice, it waits for
// both jobs.
void WorkerPool::Wait(const void* key) {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] {
        return std::none_of(queue_.begin(), queue_.end(),
                            [&](const Job& j) { return j.key == key; }) &&
               std::find(running_.begin(), running_.end(), key) == running_.end();
    });
}

void WorkerPool::Loop(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    while (true) {
        if (!ready_.wait(lock, stop, [&] { return !queue_.empty(); })) return;
        Job job = std::move(queue_.front());
        queue_.pop_front();
        // Done under the same lock as the pop, so Wait never finds a started job in neither list.
        running_.push_back(job.key);
        lock.unlock();
        // Runs unlocked so other jobs can proceed; an exception leaving it would end the process.
        job.work();
        lock.lock();
        running_.erase(std::find(running_.begin(), running_.end(), job.key));
        done_.notify_all();
    }
}

}  // namespace odx
