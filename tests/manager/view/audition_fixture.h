// The main form with its document for audition tests, without units: the
// scripted UiPort, a scratch project root, a recording player, and files
// made in the scratch folder.
#pragma once

#include "cqvusb.h"
#include "qv70man_doc.h"
#include "qv70man_view.h"
#include "scratch_dir.h"
#include "scripted_ui_port.h"
#include "working_folder.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace qv70::test {

class RecordingPlayer final : public WavePlayer {
public:
    void Play(const std::string& path) override { calls.push_back("play " + path); }
    void Stop() override { calls.push_back("stop"); }
    std::vector<std::string> calls;
};

inline void Touch(const std::filesystem::path& path) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << "x";
}

struct AuditionForm {
    AuditionForm()
        : workingFolder(scratch.Path()), binding(context),
          document(ui, view, workingFolder, unlocked, scratch / "PROJECT") {
        context.ui = &ui;
        context.workingFolder = &workingFolder;
        view.SetDocument(&document);
        view.SetWavePlayer(&player);
    }

    ScratchDir scratch{QV70_TEST_TMP};
    ScriptedUiPort ui;
    WorkingFolder workingFolder;
    UnitContext context;
    UnitContextBinding binding;
    bool unlocked = false;
    CQV70manV2View view{context, unlocked};
    CQV70manV2Doc document;
    RecordingPlayer player;
};

} // namespace qv70::test
