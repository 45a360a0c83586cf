// The TEST1 and TEST2 windows (CTestR1, CTestMC1, CTestA1, CTestS1, CTestR2,
// CTestMC2, CTestA2): one class laid out from the window's status readings.
// Every indicator is display-only; the opener polls the unit and hands the
// status words to Update.
#pragma once

#include "form.h"
#include "status_readings.h"

#include <string>
#include <vector>

namespace qv70 {

class PollingTestWindow final : public Form {
public:
    static constexpr int kOk = 1;
    static constexpr int kModel = 2; // TEST1 windows
    static constexpr int kId = 3;    // CTestA1

    explicit PollingTestWindow(PollingWindow window);

    PollingWindow Window() const { return m_window; }
    bool IsTest1() const;
    // The indicators from the status words.
    void Update(WORD operating, WORD input);
    void ShowModel(const std::string& model);
    void ShowUnitNumber(const std::string& number);
    // The control of reading `index`: its check box or field, or its radio
    // named `radio`; 0 for none.
    int ControlOf(size_t index, std::string_view radio = {}) const;

protected:
    void OnInitDialog() override;
    void OnCancel() override { EndDialog(kFormOk); }

private:
    struct ReadingControls {
        std::vector<std::pair<std::string, int>> byText; // radios: label -> id; else "" -> id
    };
    void AddReading(const StatusReading& reading, int row);

    PollingWindow m_window;
    std::vector<ReadingControls> m_controls;
    int m_nextId = 10;
};

} // namespace qv70
