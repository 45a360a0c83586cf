// A UiPort that draws progress windows as a bar on standard error when that
// is a terminal (percent, bytes of the known total, rate and time left), and
// otherwise behaves like the console UiPort it wraps.
#pragma once

#include "ui_port.h"

#include <cstdint>
#include <memory>

namespace qv70::cli {

class TerminalProgressUiPort final : public UiPort {
public:
    explicit TerminalProgressUiPort(std::unique_ptr<UiPort> inner);

    // Bytes behind 100 % of the next progress windows (0: unknown).
    static void SetTotalBytes(std::uint64_t bytes);

    Answer MessageBox(const MessageBoxRequest& request) override { return m_inner->MessageBox(request); }
    std::optional<std::filesystem::path> OpenFile(const FileDialogRequest& request) override {
        return m_inner->OpenFile(request);
    }
    std::optional<std::filesystem::path> SaveFile(const FileDialogRequest& request) override {
        return m_inner->SaveFile(request);
    }
    std::optional<std::filesystem::path> BrowseFolder(const FolderRequest& request) override {
        return m_inner->BrowseFolder(request);
    }
    std::unique_ptr<ProgressWindow> OpenProgress(const Form* owner) override;
    std::unique_ptr<MessageWindow> CreateMessageWindow(const Form* owner) override {
        return m_inner->CreateMessageWindow(owner);
    }
    int ShowForm(Form& form, FormMode mode, const Form* owner) override {
        return m_inner->ShowForm(form, mode, owner);
    }
    void BeginWaitCursor() override {}
    void EndWaitCursor() override {}
    Clock& GetClock() override { return m_inner->GetClock(); }

private:
    std::unique_ptr<UiPort> m_inner;
    bool m_terminal;
};

} // namespace qv70::cli
