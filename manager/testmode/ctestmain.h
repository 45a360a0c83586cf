// Ctestmain: the test mode window. It shows the unit's model, unit number
// and firmware version and opens the bench tests; END (also Escape and the
// close box) ends test mode.
#pragma once

#include "form.h"

#include <functional>
#include <string>

namespace qv70 {

class Ctestmain final : public Form {
public:
    enum Id {
        kEnd = 1,
        kModelLabel,
        kModel,
        kIdLabel,
        kId,
        kVersionLabel,
        kVersion,
        kTest1,
        kTest2,
        kTest3,
        kTest4,
        kTest5,
        kInitialize,
    };
    // The button of a test (1 to 5; 6 is Initialize).
    static constexpr int ButtonOfTest(int test) { return kTest1 + test - 1; }

    // `model`: the model name TEST2's state is decided with.
    explicit Ctestmain(std::string model);

    void ShowIdentity(const std::string& model, const std::string& unitNumber, const std::string& version);
    void ShowModel(const std::string& model);

    // Runs the test of a button (1 to 5, 6 Initialize); the window waits.
    std::function<void(int test)> onTest;

protected:
    void OnInitDialog() override;
    void OnCancel() override { EndDialog(kFormOk); }

private:
    std::string m_model;
};

} // namespace qv70
