/*
 * Runs a caller's function in forked child processes, so that a crash or a hang there costs one
 * job and not the parent. submit hands a payload to an idle worker, forking it on first need;
 * child_main reads it, calls the function and sends the answer back; wait polls the answer pipes
 * and turns complete answers, deaths and overdue jobs into events. Both pipes carry frames of an
 * 8-byte length followed by that many bytes. A worker takes one job at a time, and its slot
 * becomes free again through wait or kill_all. bury is the common way to end a worker and reset
 * its slot.
 */
#include "worker_pool.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {

// Lowest byte first, whatever the host's byte order: 258 is stored as 2, 1 and six zeros.
void put_u64(std::string *out, uint64_t value)
{
    for (int i = 0; i < 8; ++i)
        out->push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

bool get_u64(const std::string &in, std::size_t *at, uint64_t *value)
{
    if (in.size() - *at < 8 || *at > in.size())
        return false;
    uint64_t v = 0;
    // The cast to unsigned char keeps bytes from 0x80 up from being sign-extended into the higher
    // bits.
    for (int i = 0; i < 8; ++i)
        v |= uint64_t{static_cast<unsigned char>(in[*at + static_cast<std::size_t>(i)])} << (8 * i);
    *at += 8;
    *value = v;
    return true;
}

// A pipe may take just part of the data, so it goes on from where the last write stopped. A call
// interrupted by a signal is repeated.
bool write_all(int fd, const char *data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// End of file before size bytes counts as failure, so false covers both an error and a closed
// pipe.
bool read_all(int fd, char *data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::read(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool send_frame(int fd, const std::string &payload)
{
    std::string frame;
    put_u64(&frame, payload.size());
    frame += payload;
    return write_all(fd, frame.data(), frame.size());
}

// A frame is complete when its length and that many bytes are in.
bool frame_complete(const std::string &frame, std::string *payload)
{
    std::size_t at = 0;
    uint64_t length = 0;
    // Subtracting from the size, rather than adding length to the offset, keeps a huge length from
    // overflowing the comparison.
    if (!get_u64(frame, &at, &length) || frame.size() - at < length)
        return false;
    *payload = frame.substr(at, static_cast<std::size_t>(length));
    return true;
}

} // namespace

// Writes the number of items, then each one's length and bytes, so strings may be empty or contain
// zero bytes. A single "ab" takes 8 + 8 + 2 = 18 bytes.
std::string pack_strings(const std::vector<std::string> &items)
{
    std::string out;
    put_u64(&out, items.size());
    for (const std::string &item : items) {
        put_u64(&out, item.size());
        out += item;
    }
    return out;
}

bool unpack_strings(const std::string &frame, std::vector<std::string> *items)
{
    std::size_t at = 0;
    uint64_t count = 0;
    // An item needs at least its 8-byte length, so a count above the frame's size cannot be right
    // and is refused before the loop.
    if (!get_u64(frame, &at, &count) || count > frame.size())
        return false;
    items->clear();
    for (uint64_t i = 0; i < count; ++i) {
        uint64_t length = 0;
        if (!get_u64(frame, &at, &length) || frame.size() - at < length)
            return false;
        items->push_back(frame.substr(at, static_cast<std::size_t>(length)));
        at += static_cast<std::size_t>(length);
    }
    // Leftover bytes make the frame invalid. When the result is false, items may already hold some
    // of the strings.
    return at == frame.size();
}

// Sets up empty slots, at least one even for zero or a negative count. No process is started here.
WorkerPool::WorkerPool(int workers, Work work, double timeoutSeconds, unsigned long long memoryLimit)
    : work_(std::move(work)), timeout_(timeoutSeconds), memoryLimit_(memoryLimit),
      workers_(static_cast<std::size_t>(workers < 1 ? 1 : workers))
{
}

WorkerPool::~WorkerPool()
{
    // Idle workers end when their job pipe closes; busy ones are killed.
    for (Worker &worker : workers_)
        if (worker.pid > 0)
            bury(&worker, worker.busy);
}

// A slot whose process has not been started yet, or has ended, counts as free too.
bool WorkerPool::has_free_worker() const
{
    for (const Worker &worker : workers_)
        if (!worker.busy)
            return true;
    return false;
}

std::size_t WorkerPool::busy() const
{
    std::size_t n = 0;
    for (const Worker &worker : workers_)
        n += worker.busy ? 1 : 0;
    return n;
}

// Creates a job pipe and an answer pipe, then forks. The slot is filled in only after the fork
// succeeded; on failure the pipe ends opened here are closed again.
bool WorkerPool::fork_worker(Worker *worker)
{
    int jobs[2], answers[2];
    if (pipe2(jobs, O_CLOEXEC) != 0)
        return false;
    if (pipe2(answers, O_CLOEXEC) != 0) {
        close(jobs[0]);
        close(jobs[1]);
        return false;
    }
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        // close() may change errno, so the reason fork failed is kept for the caller.
        const int saved = errno;
        close(jobs[0]);
        close(jobs[1]);
        close(answers[0]);
        close(answers[1]);
        errno = saved;
        return false;
    }
    if (pid == 0) {
        // The child holds no end of another worker's pipes: a worker's
        // death must close its answer pipe for the parent to see.
        for (const Worker &other : workers_) {
            if (other.jobFd >= 0)
                close(other.jobFd);
            if (other.answerFd >= 0)
                close(other.answerFd);
        }
        close(jobs[1]);
        close(answers[0]);
        // A worker outlives no parent; the parent stops it on a signal.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The death signal covers a parent that dies from now on. If it died between fork and
        // prctl, the child already has another parent and must leave by itself. Linux ties the
        // signal to the thread that forked, so that thread has to outlive the worker.
        if (getppid() != parent)
            _exit(0);
        child_main(jobs[0], answers[1]);
        // _exit skips the exit handlers and the stdio buffers inherited from the parent, which
        // would otherwise be run or flushed a second time.
        _exit(0);
    }
    // The parent must drop the child's ends. While it held the write end of the answer pipe, it
    // would not see end of file when the worker dies.
    close(jobs[0]);
    close(answers[1]);
    worker->pid = pid;
    worker->jobFd = jobs[1];
    worker->answerFd = answers[0];
    worker->busy = false;
    worker->frame.clear();
    return true;
}

void WorkerPool::child_main(int jobFd, int answerFd)
{
    // The parent's signals (interrupt, terminate) are its to handle: it
    // kills its workers itself.
    signal(SIGINT, SIG_IGN);
    // Ignored signals stay ignored across fork, which is why SIGPIPE is set back to its default
    // below: a worker writing to a closed answer pipe then simply ends.
    signal(SIGTERM, SIG_IGN);
    signal(SIGHUP, SIG_IGN);
    signal(SIGPIPE, SIG_DFL);
    // The signal mask is inherited as well, so signals the parent had blocked are unblocked here.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (memoryLimit_ != 0) {
        rlimit limit{};
        // Setting the hard limit along with the soft one keeps an unprivileged worker from raising
        // it again. The limit is on address space, so what the worker inherited from the parent
        // counts towards it.
        limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(memoryLimit_);
        setrlimit(RLIMIT_AS, &limit);
    }
    for (;;) {
        char header[8];
        if (!read_all(jobFd, header, sizeof header))
            return;   // the parent is done with this worker
        std::string lengthBytes(header, sizeof header);
        std::size_t at = 0;
        uint64_t length = 0;
        get_u64(lengthBytes, &at, &length);
        // A length above 1 GiB ends the worker before any memory is reserved for the payload.
        if (length > (uint64_t{1} << 30))
            return;
        std::string payload(static_cast<std::size_t>(length), '\0');
        if (!read_all(jobFd, payload.data(), payload.size()))
            return;
        // The work function sets last when this process should not take another job. The answer is
        // still sent first.
        bool last = false;
        const std::string answer = work_(payload, &last);
        // The first byte tells the parent whether this worker ends now.
        if (!send_frame(answerFd, (last ? "1" : "0") + answer) || last)
            return;
    }
}

// Does not wait for a free worker: with all of them busy it returns false and sets errno to
// EAGAIN. It can block while a large payload drains through the pipe into the worker.
bool WorkerPool::submit(uint64_t id, const std::string &payload)
{
    for (Worker &worker : workers_) {
        if (worker.busy)
            continue;
        if (worker.pid <= 0 && !fork_worker(&worker))
            return false;
        // A dead worker shows as a failed write, provided the calling process ignores SIGPIPE; the
        // default action would end the process. The replacement is tried once.
        if (!send_frame(worker.jobFd, payload)) {
            // It died while idle: another in its place.
            bury(&worker, true);
            if (!fork_worker(&worker) || !send_frame(worker.jobFd, payload))
                return false;
        }
        worker.busy = true;
        worker.id = id;
        // The clock starts after the payload is sent, so the time limit does not include forking
        // or sending.
        worker.started = std::chrono::steady_clock::now();
        worker.frame.clear();
        return true;
    }
    errno = EAGAIN;
    return false;
}

// Ends a worker and returns its raw waitpid status. The job pipe must be closed before waiting: an
// idle worker sits in a read and exits only on end of file, so waiting first would hang. The slot
// is reset at the end, so callers copy the id and start time beforehand.
int WorkerPool::bury(Worker *worker, bool kill)
{
    if (kill && worker->pid > 0)
        ::kill(worker->pid, SIGKILL);
    if (worker->jobFd >= 0)
        close(worker->jobFd);
    if (worker->answerFd >= 0)
        close(worker->answerFd);
    int status = 0;
    while (worker->pid > 0 && waitpid(worker->pid, &status, 0) < 0 && errno == EINTR) {
    }
    *worker = Worker{};
    return status;
}

// Stops busy and idle workers alike and returns the ids of the unfinished jobs, for which no event
// will follow. The pool stays usable, since submit forks again into the empty slots.
std::vector<uint64_t> WorkerPool::kill_all()
{
    std::vector<uint64_t> dropped;
    for (Worker &worker : workers_) {
        if (worker.busy)
            dropped.push_back(worker.id);
        if (worker.pid > 0)
            bury(&worker, true);
    }
    return dropped;
}

// Makes one round of polling and appends what it finds to events. A round may add nothing, for
// example when part of an answer arrived or an idle worker died, so callers loop. The result says
// just whether wakeFd became ready; nothing is read from it here.
bool WorkerPool::wait(std::vector<Event> *events, int wakeFd)
{
    std::vector<pollfd> fds;
    std::vector<Worker *> owners;
    const auto now = std::chrono::steady_clock::now();
    // -1 lets poll wait without limit, which holds when no busy worker has a deadline.
    int timeoutMs = -1;
    for (Worker &worker : workers_) {
        if (worker.pid <= 0)
            continue;
        // Idle workers too: their end of file is a death to reap.
        fds.push_back(pollfd{worker.answerFd, POLLIN, 0});
        // owners[i] belongs to fds[i]. wakeFd is added last and has no owner, so the loop over
        // owners does not reach it.
        owners.push_back(&worker);
        if (worker.busy && timeout_ > 0) {
            const double left =
                timeout_ - std::chrono::duration<double>(now - worker.started).count();
            // The extra millisecond makes up for the cast rounding down: 0.4 ms left becomes 1 and
            // not 0, which would make poll return early again and again. The cap of one hour keeps
            // the value within an int.
            const int ms = left <= 0 ? 0 : static_cast<int>(std::min(left * 1000.0 + 1.0, 3.6e6));
            timeoutMs = timeoutMs < 0 ? ms : std::min(timeoutMs, ms);
        }
    }
    if (wakeFd >= 0)
        fds.push_back(pollfd{wakeFd, POLLIN, 0});
    if (fds.empty())
        return false;
    const int ready = poll(fds.data(), static_cast<nfds_t>(fds.size()), timeoutMs);
    // An interrupted poll is no failure. The loop below still runs, with the pipes ignored, so
    // overdue jobs are found.
    if (ready < 0 && errno != EINTR)
        return false;
    bool woken = false;
    if (wakeFd >= 0 && ready > 0 && (fds.back().revents & (POLLIN | POLLHUP)) != 0)
        woken = true;
    for (std::size_t i = 0; i < owners.size(); ++i) {
        Worker *worker = owners[i];
        if (ready > 0 && fds[i].revents != 0) {
            char buffer[65536];
            // One read a round is enough, since poll reports the pipe again if more is waiting.
            // Longer answers build up in the worker's frame over several rounds.
            const ssize_t n = ::read(worker->answerFd, buffer, sizeof buffer);
            if (n < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (n > 0) {
                worker->frame.append(buffer, static_cast<std::size_t>(n));
                std::string answer;
                // The payload starts with the flag byte child_main put there, so a valid one is
                // not empty even when the answer is.
                if (worker->busy && frame_complete(worker->frame, &answer) && !answer.empty()) {
                    Event event;
                    event.kind = Event::Done;
                    event.id = worker->id;
                    event.answer = answer.substr(1);
                    event.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - worker->started).count();
                    events->push_back(std::move(event));
                    worker->busy = false;
                    worker->frame.clear();
                    // No kill is needed: after sending this flag the worker returns and exits, and
                    // bury waits for that.
                    if (answer[0] == '1')
                        bury(worker, false);   // it ends: another takes its slot
                }
                continue;
            }
            // End of file: the worker is gone (or going).
            const bool wasBusy = worker->busy;
            Event event;
            event.id = worker->id;
            event.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - worker->started).count();
            const int status = bury(worker, false);
            // An idle worker's death loses no job, so it is reaped without an event, and the next
            // submit can fork into the slot.
            if (wasBusy) {
                event.kind = Event::Crashed;
                if (WIFSIGNALED(status))
                    event.signal = WTERMSIG(status);
                else if (WIFEXITED(status))
                    event.exitCode = WEXITSTATUS(status);
                events->push_back(std::move(event));
            }
            continue;
        }
        // Reached only for pipes without activity, so an answer that arrives right at the deadline
        // is still accepted. The clock is read anew because the time taken before poll is out of
        // date.
        if (worker->busy && timeout_ > 0 &&
            std::chrono::duration<double>(std::chrono::steady_clock::now() - worker->started).count() >= timeout_) {
            Event event;
            event.kind = Event::TimedOut;
            event.id = worker->id;
            event.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - worker->started).count();
            bury(worker, true);
            events->push_back(std::move(event));
        }
    }
    return woken;
}
