// Worker threads of the batch: jobs handed to the pool run on its threads, the first job handed
// first, and the hand-over thread waits for each job it needs. A small pool over std::jthread
// rather than a task library: the batch needs only this ordered hand-over, its database writes
// stay on the thread that runs the batch (the host's handles, call-stack record and progress are
// that thread's), and a job's end is all it waits for.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace odx {

class WorkerPool {
public:
    explicit WorkerPool(int32_t threads);
    // Waits for the jobs handed over, then ends the threads.
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Hands over job `key` (any address that names it until it is waited for).
    void Submit(const void* key, std::function<void()> work);
    // Until job `key` has run.
    void Wait(const void* key);

private:
    struct Job {
        const void* key;
        std::function<void()> work;
    };
    void Loop(std::stop_token stop);

    std::mutex mutex_;
    std::condition_variable_any ready_, done_;
    std::deque<Job> queue_;
    std::vector<const void*> running_;
    std::vector<std::jthread> threads_;
};

}  // namespace odx
