/*
 * Shows a running command's progress on stderr, as a bar redrawn in place or as separate lines.
 * Worker threads may all call update(): an atomic percent lets one caller through for each new
 * value, and a mutex then guards the printing and the state of the bar and lines. finish() erases
 * the bar.
 */
#include "progress.h"

#include <unistd.h>

#include <cstdio>

#include "messages.h"

namespace tessera::cli {

namespace {
// Each report copies this when constructed, so a later change affects only reports made after it.
std::atomic<ProgressMode> g_mode{ProgressMode::Auto};
constexpr int kLinePercent = 10;       // a line at least this many percent after the last
constexpr double kLineSeconds = 10.0;  // and at least this long after it, in a log
}  // namespace

void setProgressMode(ProgressMode mode) { g_mode = mode; }
ProgressMode progressMode() { return g_mode; }

ProgressReport::ProgressReport(std::string what)
    : m_what(std::move(what)), m_mode(g_mode), m_terminal(::isatty(STDERR_FILENO) != 0) {}

std::string ProgressReport::duration(double seconds) {
    char text[48];
    if (seconds < 60.0) {
        std::snprintf(text, sizeof text, "%.1f s", seconds);
    } else {
        // Rounded before the unit is chosen, so 3599.6 s prints as "1 h 0 min" and not as 60
        // minutes.
        const long s = static_cast<long>(seconds + 0.5);
        if (s < 3600)
            std::snprintf(text, sizeof text, "%ld min %ld s", s / 60, s % 60);
        else
            std::snprintf(text, sizeof text, "%ld h %ld min", s / 3600, s / 60 % 60);
    }
    return text;
}

void ProgressReport::update(long done, long total) {
    if (m_mode == ProgressMode::Quiet || total <= 0) return;
    const int percent = static_cast<int>(100 * done / total);
    // The cheap test first: most batches change nothing that is shown.
    int shown = m_shown.load(std::memory_order_relaxed);
    // Of several threads arriving with the same percent, one wins the exchange and prints; the
    // others return.
    if (percent <= shown || !m_shown.compare_exchange_strong(shown, percent)) return;
    const double elapsed = std::chrono::duration<double>(Clock::now() - m_start).count();
    // Assumes an even pace: 25 of 100 units in 20 s leaves 60 s.
    const double left = done > 0 ? elapsed * static_cast<double>(total - done) / done : 0.0;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_mode == ProgressMode::Auto && m_terminal)
        bar(percent, elapsed, left);
    else
        line(percent, elapsed, left);
}

void ProgressReport::bar(int percent, double elapsed, double left) {
    const int filled = percent * 30 / 100;
    // No estimate until a little is done: the first batches say little of the rest.
    const std::string estimate =
        percent >= 2 && percent < 100 ? ", " + duration(left) + " left" : "";
    std::fprintf(stderr, "\r[%.*s%*s] %3d%%  %s%s\033[K", filled, "##############################",
                 30 - filled, "", percent, duration(elapsed).c_str(), estimate.c_str());
    std::fflush(stderr);
    m_barShown = true;
}

void ProgressReport::line(int percent, double elapsed, double left) {
    if (percent - m_linePercent < kLinePercent || percent >= 100) return;
    if (m_mode == ProgressMode::Auto && elapsed - m_lineTime < kLineSeconds) return;
    // Rounded down to a multiple of ten to keep later lines on the tens: after a line at 27% the
    // next is due at 30%, not 37%.
    m_linePercent = percent - percent % kLinePercent;
    m_lineTime = elapsed;
    std::fprintf(stderr, "tessera: %s: %d%% done, %s elapsed, about %s left\n",
                 host::printable(m_what).c_str(), percent, duration(elapsed).c_str(),
                 duration(left).c_str());
    std::fflush(stderr);
}

void ProgressReport::finish() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_barShown) std::fprintf(stderr, "\r\033[K");
    // Makes a second call, such as the destructor's, print nothing.
    m_barShown = false;
}

}  // namespace tessera::cli
