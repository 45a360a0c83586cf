// The TEST3 windows (CTestR3, CTestMC3, CTestA3, CTestS3): each radio is a
// button that sends its commands to the unit (on an open of its own) and then
// sets both radio rows to the state those commands leave, also when the unit
// could not be opened (the operator judges by looking at the unit).
#pragma once

#include "form.h"

#include <optional>
#include <string_view>

namespace qv70 {

enum class OutputWindow { R3, MC3, A3, S3 };

// The TEST3 window of a model; nullopt for a model without one.
std::optional<OutputWindow> OutputWindowFor(std::string_view model);

class OutputTestWindow final : public Form {
public:
    static constexpr int kOk = 1;

    explicit OutputTestWindow(OutputWindow window);
    // The radio labelled `label` (0 for none).
    int RadioOf(std::string_view label) const;
    // The window's reset (its all-off action, as often as the window runs
    // it), which the opener repeats after the window has closed.
    void Reset();

protected:
    void OnInitDialog() override { Reset(); }
    void OnCancel() override { EndDialog(kFormOk); }

private:
    void Press(size_t action);

    OutputWindow m_window;
};

} // namespace qv70
