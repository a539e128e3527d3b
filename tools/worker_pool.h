// Worker processes for batch runs: each file runs in a forked worker, so a
// file that hangs, crashes or runs out of memory costs that file alone; the
// worker is killed or reaped and another forked in its place.  Jobs and
// results travel over pipes as length-prefixed frames.
#ifndef PDFI_TOOLS_WORKER_POOL_H
#define PDFI_TOOLS_WORKER_POOL_H

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Strings to and from one frame.
std::string pack_strings(const std::vector<std::string> &items);
bool unpack_strings(const std::string &frame, std::vector<std::string> *items);

class WorkerPool {
public:
    // What a worker does with one job: its payload in, its answer out.  It
    // runs in the child; last set asks for the worker to end after the
    // answer (its heap is not to be trusted, after running out of memory).
    using Work = std::function<std::string(const std::string &payload, bool *last)>;

    struct Event {
        enum Kind { Done, TimedOut, Crashed } kind = Done;
        uint64_t id = 0;
        std::string answer;   // Done
        int signal = 0;       // Crashed by a signal
        int exitCode = 0;     // Crashed otherwise: the status it exited with
        double seconds = 0;   // from submit to the event
    };

    // workers processes at most, forked when there is work; each with
    // memoryLimit bytes of address space (0: as the parent has).
    WorkerPool(int workers, Work work, double timeoutSeconds, unsigned long long memoryLimit);
    ~WorkerPool();   // kills and reaps every worker
    WorkerPool(const WorkerPool &) = delete;
    WorkerPool &operator=(const WorkerPool &) = delete;

    bool has_free_worker() const;
    std::size_t busy() const;

    // Hands payload to a free worker (forking one if its slot is empty);
    // false if the fork failed (errno says why).
    bool submit(uint64_t id, const std::string &payload);

    // Waits for answers, deaths or timeouts of busy workers, or for
    // wakeFd to be readable (-1: none); appends what happened to events.
    // Returns whether wakeFd became readable.
    bool wait(std::vector<Event> *events, int wakeFd);

    // Kills every worker at once (a stop): busy ones' jobs are dropped;
    // returns their ids.
    std::vector<uint64_t> kill_all();

private:
    struct Worker {
        pid_t pid = -1;
        int jobFd = -1, answerFd = -1;
        bool busy = false;
        uint64_t id = 0;
        std::chrono::steady_clock::time_point started;
        std::string frame;   // the answer so far
    };
    bool fork_worker(Worker *worker);
    void child_main(int jobFd, int answerFd);
    // Closes its pipes and reaps it; returns the wait status.
    int bury(Worker *worker, bool kill);

    Work work_;
    double timeout_;
    unsigned long long memoryLimit_;
    std::vector<Worker> workers_;
};

#endif
