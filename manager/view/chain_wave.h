// CChainWave: the "File link" dialog. The user picks two wave files (Browse
// or a drop on their fields) and a destination; Start writes the two joined
// into the destination. Shown modeless with its owner disabled, until End,
// Escape or the close box.
//
// The picked paths outlive the dialog (LinkWavePaths, kept by its opener): a
// reopened dialog shows empty fields, yet Start links what was picked before.
// The kept path is the user's own file, not a cleaned copy of it: copies in
// the working folder are deleted once the dialog has closed, and the link
// validates and cleans its sources again anyway.
#pragma once

#include "form.h"

#include <string>
#include <vector>

namespace qv70 {

class UiPort;
class WorkingFolder;

struct LinkWavePaths {
    std::string first;
    std::string second;
};

class CChainWave : public Form {
public:
    enum ControlId : int {
        kFirstLabel = 1,
        kFirstFile,
        kBrowseFirst,
        kSecondLabel,
        kSecondFile,
        kBrowseSecond,
        kCreatedLabel,
        kCreatedFile,
        kStart,
        kEnd,
    };
    static constexpr DialogSize kTemplateSize{252, 104};

    // `projectFolder`: where Start's save dialog opens.
    CChainWave(UiPort& ui, WorkingFolder& workingFolder, LinkWavePaths& paths, std::string projectFolder);

protected:
    // Escape and the close box end the dialog as End does.
    void OnCancel() override { OnEnd(); }
    bool DropsAllowed() const override;

private:
    // One of the two sources: its field and where its path is kept.
    struct Source {
        int field;
        std::string LinkWavePaths::*path;
    };

    void OnBrowse(const Source& source);
    void OnSourceDropped(const Source& source, const std::vector<std::string>& paths);
    void OnStart();
    void OnEnd() { EndDialog(kFormOk); }

    UiPort& m_ui;
    WorkingFolder& m_workingFolder;
    LinkWavePaths& m_paths;
    std::string m_projectFolder;
};

} // namespace qv70
