/*
 * Runs queued tasks on worker threads, and render tasks on the producer's thread when too much
 * waits. take() moves a task from waiting to running under mutex_, the task runs with the mutex
 * released, and finished() counts it off and wakes wait_idle() after the last one.
 */
#include "task_pool.h"

TaskPool::TaskPool(int threads, int maxWaiting, uint64_t maxPendingBytes)
    : maxWaiting_(static_cast<std::size_t>(maxWaiting > 0 ? maxWaiting : 1)), maxPendingBytes_(maxPendingBytes)
{
    for (int i = 0; i < threads; ++i)
        threads_.emplace_back([this] { work(); });
}

TaskPool::~TaskPool()
{
    {
        // Set under the mutex, so that no worker can find stopping_ false, miss the notify and
        // then sleep for good.
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto &t : threads_)
        t.join();
}

void TaskPool::submit(std::function<void()> task, bool render, uint64_t bytes)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        (render ? renders_ : files_).push_back(Task{std::move(task), bytes});
        pendingBytes_ += bytes;
    }
    wake_.notify_one();
}

bool TaskPool::help_if_full()
{
    Task task;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // With maxWaiting_ 4, three waiting renders return false and a fourth makes the caller run
        // the oldest. File tasks' bytes count too, so the byte limit can be reached with no render
        // to take.
        if ((pendingBytes_ < maxPendingBytes_ && renders_.size() < maxWaiting_) || renders_.empty())
            return false;
        task = take(renders_);
    }
    task.run();
    finished();
    return true;
}

void TaskPool::wait_idle()
{
    std::unique_lock<std::mutex> lock(mutex_);
    idle_.wait(lock, [this] { return renders_.empty() && files_.empty() && running_ == 0; });
}

TaskPool::Task TaskPool::take(std::deque<Task> &queue)
{
    Task task = std::move(queue.front());
    queue.pop_front();
    pendingBytes_ -= task.bytes;
    ++running_;
    return task;
}

void TaskPool::finished()
{
    std::lock_guard<std::mutex> lock(mutex_);
    --running_;
    if (renders_.empty() && files_.empty() && running_ == 0)
        idle_.notify_all();
}

void TaskPool::work()
{
    for (;;) {
        Task task;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !renders_.empty() || !files_.empty(); });
            // Stopping alone does not end a worker: what is still queued runs first.
            if (renders_.empty() && files_.empty())
                return;
            task = take(!renders_.empty() ? renders_ : files_);
        }
        task.run();
        finished();
    }
}
