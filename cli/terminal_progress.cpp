/*
 * Wraps the console UiPort so that, when standard error is a terminal, each progress window it
 * opens also draws a one-line bar there. SetTotalBytes stores the byte total in a file-wide
 * variable, and OpenProgress copies it into each new TerminalBar, so the total must be set before
 * the window is opened. The bar passes every call on to the inner window, remembers the range and
 * status text, and redraws on each SetPos.
 */
#include "terminal_progress.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <unistd.h>

namespace qv70::cli {

namespace {

// Shared by all ports and read only when a window opens, so a later change does not reach bars
// already open. Zero leaves the byte figures off the line.
std::uint64_t g_totalBytes = 0;
constexpr int kBarWidth = 30;

// Draws over the inner window: the bar on one line, redrawn in place.
class TerminalBar final : public ProgressWindow {
public:
    TerminalBar(std::unique_ptr<ProgressWindow> inner, std::uint64_t totalBytes)
        : m_inner(std::move(inner)), m_total(totalBytes), m_start(std::chrono::steady_clock::now()) {}
    // Ends the bar's line so that later output starts on a fresh line. A bar that never drew
    // writes nothing.
    ~TerminalBar() override {
        if (m_drawn)
            std::fputc('\n', stderr);
    }

    void SetStatusText(const std::string& text) override {
        m_text = text;
        m_inner->SetStatusText(text);
    }
    void SetRange(int lower, int upper) override {
        m_lower = lower;
        m_upper = upper;
        m_inner->SetRange(lower, upper);
    }
    void SetPos(int pos) override {
        m_inner->SetPos(pos);
        Draw(pos);
    }
    void EnableCancel(bool enabled) override { m_inner->EnableCancel(enabled); }
    bool PumpAndCheckCancelled() override { return m_inner->PumpAndCheckCancelled(); }
    bool IsCancelled() const override { return m_inner->IsCancelled(); }

private:
    void Draw(int pos) {
        // An empty or reversed range counts as a span of 1, so the division is defined. For
        // example, range 0..100 at pos 45 gives a fraction of 0.45, 13 of the 30 cells as '#', and
        // 45%.
        const int span = m_upper > m_lower ? m_upper - m_lower : 1;
        const double fraction = std::clamp(double(pos - m_lower) / span, 0.0, 1.0);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
        char bar[kBarWidth + 1];
        const int filled = int(fraction * kBarWidth);
        for (int i = 0; i < kBarWidth; ++i)
            bar[i] = i < filled ? '#' : '-';
        bar[kBarWidth] = '\0';
        // The '\r' moves back to the line start, so each draw overwrites the last one. The status
        // text is padded or cut to 16 columns.
        std::fprintf(stderr, "\r%-16.16s [%s] %3d%%", m_text.c_str(), bar, int(fraction * 100));
        if (m_total) {
            // The bytes done are estimated from the fraction, not counted. With a total of
            // 10,000,000 at 0.45 after 3 s, that is 4.5 MB done at 1.5 MB/s, with about 4 s left.
            const double done = fraction * double(m_total);
            const double rate = seconds > 0 ? done / seconds : 0;
            const double left = rate > 0 ? (double(m_total) - done) / rate : 0;
            std::fprintf(stderr, " %.1f/%.1f MB %.2f MB/s %3.0fs left", done / 1e6, double(m_total) / 1e6,
                         rate / 1e6, left);
        }
        std::fflush(stderr);
        m_drawn = true;
    }

    std::unique_ptr<ProgressWindow> m_inner;
    std::uint64_t m_total;
    std::chrono::steady_clock::time_point m_start;
    std::string m_text;
    int m_lower = 0;
    int m_upper = 100;
    bool m_drawn = false;
};

} // namespace

TerminalProgressUiPort::TerminalProgressUiPort(std::unique_ptr<UiPort> inner)
    : m_inner(std::move(inner)), m_terminal(isatty(STDERR_FILENO) == 1) {}

void TerminalProgressUiPort::SetTotalBytes(std::uint64_t bytes) {
    g_totalBytes = bytes;
}

std::unique_ptr<ProgressWindow> TerminalProgressUiPort::OpenProgress(const Form* owner) {
    std::unique_ptr<ProgressWindow> window = m_inner->OpenProgress(owner);
    if (!m_terminal)
        return window;
    return std::make_unique<TerminalBar>(std::move(window), g_totalBytes);
}

} // namespace qv70::cli
