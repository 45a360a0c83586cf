// CTestInit: the media initialisation of test mode (Initialize), not the main
// view's "Initialize Media". START formats the card, writes a blank
// information file and then the model's default files; CANCEL stops the
// write (the format cannot be cancelled, but it ends by itself on a failed or
// stuck unit); OK ends the dialog.
#pragma once

#include "cqvusb.h"
#include "form.h"

#include <filesystem>
#include <functional>
#include <string>

namespace qv70 {

class UiPort;

class CTestInit final : public Form {
public:
    enum Id {
        kStart = 1,
        kCancel,
        kOk,
        kWriteDefaults,
        kNote,
        kProgressHeading,
        kResultHeading,
        kFormatLabel,
        kFormatBar,
        kFormatResult,
        kWriteLabel,
        kWriteBar,
        kWriteResult,
        kModelGroup,
        kQv70A,
        kDcx500,
        kQvZ05,
    };

    // `filesFolder` holds the default files (asked at each START).
    CTestInit(UiPort& ui, std::string model, DefaultSetChoice& choice,
              std::function<std::filesystem::path()> filesFolder);
    bool Running() const { return m_running; }

protected:
    void OnCancel() override;

private:
    void Start();
    bool Process();
    bool FormatAndBlank();
    bool WriteDefaults();
    void ShowWriteState();
    void Choose(int radio);

    UiPort& m_ui;
    std::string m_model;
    DefaultSetChoice& m_choice;
    std::function<std::filesystem::path()> m_filesFolder;
    bool m_writeDefaults = true;
    bool m_cancelled = false;
    bool m_running = false;
};

} // namespace qv70
