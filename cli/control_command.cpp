// qv70 format, qv70 play --slot N, qv70 stop: unit control.
#include "device_texts.h"
#include "document_texts.h"
#include "unit_session.h"

#include <memory>

namespace qv70::cli {

namespace {

constexpr WORD kModeStop = 0;

void RunFormat() {
    UnitSession session;
    session.Connect();
    if (!AskYesNo(session.Ui(), "Format Sonorelay?"))
        Fail();
    bool cancelled = false;
    if (!CQVUsb::FormatMedia(&cancelled)) {
        CQVUsb::SetUnitMode(kModeStop);
        Fail(std::string(device_text::kFormatFailed));
    }
    // A freshly formatted card gets the blank information file.
    CQVUsb::WriteUnitInformationFile(true);
    CQVUsb::RefreshUnitFreeSpace();
}

void RunPlay(unsigned slot) {
    UnitSession session;
    session.Connect();
    if (IsEmptySlotName(session.Context().unitPanel.rows[slot].fileName))
        Fail(std::string(doc_text::kFileDoesNotExist));
    CQVUsb::PlaySlot(int(slot));
}

void RunStop() {
    UnitSession session;
    if (!CQVUsb::IsUnitReachable())
        Fail(CQVUsb::WriteResultMessage(ERROR_NOT_READY, {}));
    CQVUsb::SetUnitMode(kModeStop);
}

} // namespace

void SetupControlCommands(CLI::App& app) {
    CLI::App* format = app.add_subcommand("format", "Format the unit's card (asks first)");
    AddUnitCommandFlags(app, *format, kFlagUnit | kFlagYes);
    format->callback(RunFormat);

    auto slot = std::make_shared<unsigned>(0);
    CLI::App* play = app.add_subcommand("play", "Play a slot's file on the unit");
    play->add_option("--slot", *slot, "Slot number 0-3")->required()->check(CLI::Range(0u, 3u));
    AddUnitCommandFlags(app, *play, kFlagUnit);
    play->callback([slot] { RunPlay(*slot); });

    CLI::App* stop = app.add_subcommand("stop", "Stop playing or recording");
    AddUnitCommandFlags(app, *stop, kFlagUnit);
    stop->callback(RunStop);
}

} // namespace qv70::cli
