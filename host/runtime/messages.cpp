/*
 * Passes each distinct message to a sink when first logged and counts its repeats, until a flush
 * reports the totals and starts afresh. One mutex guards the counts, the first-seen order and the
 * sink. Only the default sink escapes control characters.
 */
#include "messages.h"

#include <cstdio>

namespace tessera::host {

std::string printable(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        // Unsigned, so that UTF-8 bytes from 0x80 up pass unchanged instead of comparing as
        // negative; an escape byte becomes \x1b.
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 0x20 && c != 0x7f) {
            out += ch;
        } else if (c == '\t' || c == '\n' || c == '\r') {
            out += c == '\t' ? "\\t" : c == '\n' ? "\\n" : "\\r";
        } else {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02x", c);
            out += escape;
        }
    }
    return out;
}

MessageLog::MessageLog() {
    m_sink = [](const std::string& line) { std::fprintf(stderr, "%s\n", printable(line).c_str()); };
}

void MessageLog::LogMessageV(const char* format, va_list args) {
    char buffer[1024];
    const int n = std::vsnprintf(buffer, sizeof buffer, format ? format : "", args);
    if (n < 0) return;
    // Text beyond 1023 bytes is cut off, so longer messages that differ only later count as one.
    std::string text(buffer);
    while (!text.empty() && text.back() == '\n') text.pop_back();

    std::lock_guard<std::mutex> lock(m_mutex);
    int& count = m_counts[text];
    if (count++ == 0) {
        m_order.push_back(text);
        // Runs with the mutex held: a sink must not call back into this log.
        if (m_sink) m_sink(text);
    }
}

void MessageLog::setSink(Sink sink) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sink = std::move(sink);
}

void MessageLog::flush() {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const std::string& text : m_order) {
        const int count = m_counts[text];
        // The total includes the first showing.
        if (count > 1 && m_sink) m_sink(text + " (repeated " + std::to_string(count) + " times)");
    }
    m_counts.clear();
    m_order.clear();
}

std::vector<std::pair<std::string, int>> MessageLog::messages() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::pair<std::string, int>> out;
    for (const std::string& text : m_order) out.emplace_back(text, m_counts.at(text));
    return out;
}

}  // namespace tessera::host
