// qv70 init-media: the default media set of the unit's model, from the
// sample-data disc (QV70_SAMPLE_DISC in the simulated setup).
#include "device_texts.h"
#include "unit_session.h"

namespace qv70::cli {

namespace {

void RunInitMedia() {
    UnitSession session;
    session.Connect();
    const std::string& model = session.Context().unitPanel.model;
    const auto& set = CQVUsb::GetPreinstallMediaFileSet(model, false, 0);
    if (!set.pszFolder)
        Fail("No default media files for " + model + ".");
    if (CQVUsb::FindSampleDisc().empty())
        Fail(std::string(device_text::kSetSuppliedDisc));
    CQVUsb::InitWavefileWrite();
    session.UpdateInformationFile();
    for (size_t slot = 0; slot < kSlotCount; ++slot)
        if (set.apszFileName[slot] &&
            session.Context().unitPanel.rows[slot].fileName != set.apszFileName[slot])
            Fail();
}

} // namespace

void SetupInitMediaCommand(CLI::App& app) {
    CLI::App* cmd = app.add_subcommand("init-media", "Write the default media files of the unit's model");
    BindCommand(*cmd, kFlagUnit | kFlagYes, RunInitMedia);
}

} // namespace qv70::cli
