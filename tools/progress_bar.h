// A progress bar on stderr for long runs on a terminal: it appears after
// a moment, is redrawn at most ten times a second, and is wiped at the end.
#ifndef PDFI_TOOLS_PROGRESS_BAR_H
#define PDFI_TOOLS_PROGRESS_BAR_H

#include <atomic>
#include <chrono>
#include <cstddef>
#include <iosfwd>
#include <mutex>

class ProgressBar {
public:
    // Draws nothing unless enabled.
    ProgressBar(std::ostream &err, bool enabled);

    // n more images to do (files report theirs as they are read).
    void found(std::size_t n) { total_ += n; }
    // One image done; may redraw.  Safe from any thread.
    void done();
    // Wipes the bar if it was drawn.
    void finish();

private:
    using clock = std::chrono::steady_clock;
    std::ostream &err_;
    bool enabled_;
    clock::time_point start_, last_{};
    std::atomic<std::size_t> total_{0}, done_{0};
    std::mutex mutex_;
    bool shown_ = false;
};

#endif
