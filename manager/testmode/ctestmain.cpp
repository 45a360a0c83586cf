/*
 * Lays out the test mode window and passes each test button press to the caller through onTest,
 * with the test number. END, Escape and the close box end the window. When the window starts,
 * TEST2 is disabled for the QV-70S and M-70S models. The caller fills in the model, the unit
 * number and the version after the window is built.
 */
#include "ctestmain.h"

#include "test_form_layout.h"

namespace qv70 {

namespace {

// Identity fields sit on the top row; the six action buttons and END sit on two rows below.
constexpr TestPlacement kControls[] = {
    {Ctestmain::kModelLabel, ControlKind::Static, {10, 10, 34, 10}, "MODEL : "},
    {Ctestmain::kModel, ControlKind::Edit, {46, 8, 70, 13}, "", 0, true},
    {Ctestmain::kIdLabel, ControlKind::Static, {124, 10, 14, 10}, "ID:"},
    {Ctestmain::kId, ControlKind::Static, {140, 10, 26, 10}, ""},
    {Ctestmain::kVersionLabel, ControlKind::Static, {170, 10, 30, 10}, "Version:"},
    {Ctestmain::kVersion, ControlKind::Static, {202, 10, 30, 10}, ""},
    {Ctestmain::kTest1, ControlKind::Button, {10, 30, 50, 16}, "TEST1"},
    {Ctestmain::kTest2, ControlKind::Button, {66, 30, 50, 16}, "TEST2"},
    {Ctestmain::kTest3, ControlKind::Button, {122, 30, 50, 16}, "TEST3"},
    {Ctestmain::kTest4, ControlKind::Button, {10, 52, 50, 16}, "TEST4"},
    {Ctestmain::kTest5, ControlKind::Button, {66, 52, 50, 16}, "TEST5"},
    {Ctestmain::kInitialize, ControlKind::Button, {122, 52, 50, 16}, "Initialize"},
    {Ctestmain::kEnd, ControlKind::Button, {182, 52, 50, 16}, "END"},
};

} // namespace

Ctestmain::Ctestmain(std::string model)
    : Form("TEST MODE --- QV-70 Series", {242, 76}), m_model(std::move(model)) {
    AddPlacements(*this, kControls);
    On(kEnd, FormEvent::Clicked, [this] { EndDialog(kFormOk); });
    // Test 6 maps to kInitialize, because ButtonOfTest adds 5 to kTest1 and kInitialize directly
    // follows kTest5.
    for (int test = 1; test <= 6; ++test)
        On(ButtonOfTest(test), FormEvent::Clicked, [this, test] {
            // With no onTest set, the test buttons do nothing.
            if (onTest)
                onTest(test);
        });
}

void Ctestmain::OnInitDialog() {
    // This is decided from the model given at construction, not from one shown later through
    // ShowModel.
    Controls().Enable(kTest2, m_model != "QV-70S" && m_model != "M-70S");
}

void Ctestmain::ShowIdentity(const std::string& model, const std::string& unitNumber,
                             const std::string& version) {
    ShowModel(model);
    Controls().SetText(kId, unitNumber);
    Controls().SetText(kVersion, version);
}

void Ctestmain::ShowModel(const std::string& model) {
    Controls().SetText(kModel, model);
}

} // namespace qv70
