// The message service: messages go to a sink (stderr by default) as they come; a message
// repeated word for word is shown once and counted, and the counts are reported by flush().
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <tessera/framework/rix/services.h>

namespace tessera::host {

// text with its control characters written as escapes (\t, \n, \r, \xHH for the others and
// DEL), so that a name read from a file can neither cut the line it is shown in (NUL), add lines
// or columns to it (newline, tab) nor command the terminal (ESC).
std::string printable(const std::string& text);

class MessageLog final : public RixMessages {
public:
    using Sink = std::function<void(const std::string& line)>;

    MessageLog();
    void LogMessageV(const char* format, va_list args) override;

    void setSink(Sink sink);
    // Reports how often each repeated message came, and starts counting afresh.
    void flush();
    // Every distinct message so far, in order of first appearance, with its count.
    std::vector<std::pair<std::string, int>> messages() const;

private:
    mutable std::mutex m_mutex;
    Sink m_sink;
    std::unordered_map<std::string, int> m_counts;
    std::vector<std::string> m_order;
};

}  // namespace tessera::host
