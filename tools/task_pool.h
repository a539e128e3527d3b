// A small thread pool for one run: render tasks are taken before file
// tasks, so a thread that reads a file and queues its images never waits
// for another file's reading.  Queued render tasks hold their images'
// encoded bytes: past a number of waiting tasks, or of the bytes they hold,
// the producer renders one itself, so what waits stays bounded.
#ifndef PDFI_TOOLS_TASK_POOL_H
#define PDFI_TOOLS_TASK_POOL_H

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class TaskPool {
public:
    // threads workers; maxWaiting render tasks waiting, or maxPendingBytes
    // held by them, past which help_if_full() runs one on the caller's
    // thread.
    TaskPool(int threads, int maxWaiting, uint64_t maxPendingBytes);
    ~TaskPool();
    TaskPool(const TaskPool &) = delete;
    TaskPool &operator=(const TaskPool &) = delete;

    // Queues a task; render tasks go first.  bytes: what the task holds
    // while it waits.
    void submit(std::function<void()> task, bool render, uint64_t bytes);

    // Runs one waiting render task on the calling thread when too many
    // tasks or bytes wait; returns whether it ran one.
    bool help_if_full();

    // Returns when every queue is empty and no task runs.
    void wait_idle();

private:
    struct Task {
        std::function<void()> run;
        uint64_t bytes = 0;
    };
    Task take(std::deque<Task> &queue);
    void finished();
    void work();

    const std::size_t maxWaiting_;
    const uint64_t maxPendingBytes_;
    std::mutex mutex_;
    std::condition_variable wake_, idle_;
    std::deque<Task> renders_, files_;
    uint64_t pendingBytes_ = 0;
    int running_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

#endif
