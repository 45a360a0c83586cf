// CTestR4: the memory test window (TEST4) of every model. START runs the
// memory test; CANCEL only stops a running phase; OK, Escape and the close
// box end the window, but while a run goes on they act as CANCEL (the window
// ends only after its handler has returned).
#pragma once

#include "form.h"
#include "memory_test.h"

#include <filesystem>
#include <functional>

namespace qv70 {

class UiPort;

class CTestR4 final : public Form {
public:
    enum Id { kStart = 1, kCancel, kOk, kFirstRow = 10 };
    // The bar and the result field of a phase's row.
    static constexpr int BarOf(MemoryPhase phase) { return kFirstRow + 3 * int(phase) + 1; }
    static constexpr int ResultOf(MemoryPhase phase) { return kFirstRow + 3 * int(phase) + 2; }

    // `filesFolder` is asked at each START (the project folder of the moment).
    CTestR4(UiPort& ui, std::function<std::filesystem::path()> filesFolder);
    bool Running() const { return m_running; }

protected:
    void OnCancel() override;

private:
    void Start();

    UiPort& m_ui;
    std::function<std::filesystem::path()> m_filesFolder;
    bool m_running = false;
    bool m_cancelled = false;
};

} // namespace qv70
