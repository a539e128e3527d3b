/*
 * Counts finished images in atomics and redraws one terminal line by carriage return, with a mutex
 * around the drawing and the state it shares.
 */
#include "progress_bar.h"

#include <algorithm>
#include <ostream>
#include <string>

ProgressBar::ProgressBar(std::ostream &err, bool enabled) : err_(err), enabled_(enabled), start_(clock::now()) {}

void ProgressBar::done()
{
    const std::size_t finished = ++done_;
    if (!enabled_)
        return;
    const auto now = clock::now();
    std::lock_guard<std::mutex> lock(mutex_);
    if (now - start_ < std::chrono::milliseconds(700) || now - last_ < std::chrono::milliseconds(100))
        return;
    last_ = now;
    // Images can finish before found has counted them all. Taking the larger number keeps the bar
    // within its 40 cells and the divisor at 1 or more.
    const std::size_t total = std::max<std::size_t>(total_, finished);
    const int width = 40;
    const int filled = static_cast<int>(width * finished / total);
    err_ << "\r[" << std::string(static_cast<std::size_t>(filled), '#')
         << std::string(static_cast<std::size_t>(width - filled), ' ') << "] " << finished << "/" << total
         << " images" << std::flush;
    shown_ = true;
}

void ProgressBar::finish()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (shown_)
        err_ << "\r" << std::string(70, ' ') << "\r" << std::flush;
}
