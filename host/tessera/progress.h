// How far a long command has come, on stderr: a bar with an estimate on a terminal; in a log,
// a line every 10% or every 10 s, whichever is later, so that a farm's log shows a render that
// is alive without filling with lines.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>

namespace tessera::cli {

// What a command reports while it runs, set once from the command line.
enum class ProgressMode {
    Auto,   // a bar on a terminal; lines in a log
    Lines,  // --progress: a line at every 10%, wherever stderr goes
    Quiet,  // --quiet: nothing
};
void setProgressMode(ProgressMode mode);
ProgressMode progressMode();

class ProgressReport {
public:
    // what names the work in the lines: "render out.exr".
    explicit ProgressReport(std::string what);
    ~ProgressReport() { finish(); }
    ProgressReport(const ProgressReport&) = delete;
    ProgressReport& operator=(const ProgressReport&) = delete;

    // done of total units; from any thread.
    void update(long done, long total);
    // Clears the bar; the lines need no end.
    void finish();

    // "1 min 5 s", "12.3 s": durations as the lines and the bar print them.
    static std::string duration(double seconds);

private:
    using Clock = std::chrono::steady_clock;
    void bar(int percent, double elapsed, double left);
    void line(int percent, double elapsed, double left);

    std::string m_what;
    ProgressMode m_mode;
    bool m_terminal;
    Clock::time_point m_start = Clock::now();
    std::atomic<int> m_shown{-1};  // the last percent shown
    std::mutex m_mutex;
    int m_linePercent = 0;  // the percent and time of the last line
    double m_lineTime = 0.0;
    bool m_barShown = false;
};

}  // namespace tessera::cli
