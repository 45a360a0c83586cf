// qv70 ls [--unit N] [--json]: the unit's slots (label, file, bytes,
// seconds; slot 4 is the information file) and its free space.
#include "device_ref.h"
#include "device_texts.h"
#include "slot_labels.h"
#include "unit_session.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <iostream>
#include <optional>

namespace qv70::cli {

namespace {

// `file` is empty when the slot has no entry; it then prints as null in JSON and as kNoFileName in
// the table, with 0 bytes.
struct SlotListing {
    int slot = 0;
    std::string label;
    std::optional<std::string> file;
    std::uint32_t bytes = 0;
};

// Reads slots 0 through kInfoFileSlot, the last being the information file, from the device at the
// session's index.
std::vector<SlotListing> ListSlots(const UnitContext& context) {
    std::vector<SlotListing> listing;
    DeviceRef device;
    if (!device->Open(context.deviceIndex))
        Fail(CQVUsb::WriteResultMessage(ERROR_NOT_READY, {}));
    for (WORD slot = 0; slot <= kInfoFileSlot; ++slot) {
        SlotListing row;
        row.slot = slot;
        row.label =
            slot == kInfoFileSlot ? "Information:" : std::string(SlotLabel(context.unitPanel.model, slot));
        // The entry buffer is zeroed before each read, so a slot never sees the previous slot's
        // bytes.
        BYTE entry[32] = {};
        const DWORD r = device->GetSlotEntry(slot, entry);
        // ERROR_FILE_NOT_FOUND counts as an empty slot and the row is kept; any other error fails
        // the whole listing.
        if (r == ERROR_SUCCESS) {
            row.file = DisplayNameOfEntry(entry);
            row.bytes = SizeOfEntry(entry);
        } else if (r != ERROR_FILE_NOT_FOUND) {
            // Closed before Fail because Fail leaves the function and the Close at the end would
            // not run.
            device->Close();
            Fail(std::string(r == ERROR_BUSY ? device_text::kCannotGetInfoWhileBusy
                                             : device_text::kCannotGetInfoFormat));
        }
        listing.push_back(row);
    }
    device->Close();
    return listing;
}

void PrintJson(const UnitContext& context, const std::vector<SlotListing>& listing, DWORD freeBytes) {
    nlohmann::ordered_json slots = nlohmann::ordered_json::array();
    for (const SlotListing& row : listing)
        slots.push_back(
            {{"slot", row.slot},
             {"label", row.label},
             {"file", row.file ? nlohmann::ordered_json(*row.file) : nlohmann::ordered_json(nullptr)},
             {"bytes", row.bytes},
             {"seconds", SecondsFromBytes(row.bytes)}});
    // A device index outside the id table gives -1, which is written as a null unit.
    const int unit = context.deviceIndex < kMaxUnits ? context.unitIds[context.deviceIndex] : -1;
    nlohmann::ordered_json out = {
        {"model", context.unitPanel.model},
        {"unit", unit >= 0 ? nlohmann::ordered_json(unit) : nlohmann::ordered_json(nullptr)},
        {"free_bytes", freeBytes},
        {"slots", slots}};
    std::cout << out.dump(2) << "\n";
}

void PrintTable(const UnitContext& context, const std::vector<SlotListing>& listing, DWORD freeBytes) {
    std::printf("%s unit %d\n", context.unitPanel.model.c_str(), context.unitIds[context.deviceIndex]);
    std::printf("%-4s %-12s %-13s %10s %7s\n", "Slot", "Label", "File", "Bytes", "Seconds");
    for (const SlotListing& row : listing)
        std::printf("%-4d %-12s %-13s %10u %7u\n", row.slot, row.label.c_str(),
                    row.file ? row.file->c_str() : std::string(kNoFileName).c_str(), row.bytes,
                    SecondsFromBytes(row.bytes));
    // 88,200 bytes is one second of 16-bit mono at 44,100 samples per second; 1,048,576 free bytes
    // prints 1024 KB and 11 seconds.
    std::printf("Free: %u bytes (%u KB, %u seconds)\n", freeBytes, freeBytes >> 10, freeBytes / 88200);
}

void RunLs() {
    UnitSession session;
    // Reachability is checked before IdentifyUnit, so a missing unit fails with the not-ready
    // message.
    if (!CQVUsb::IsUnitReachable())
        Fail(CQVUsb::WriteResultMessage(ERROR_NOT_READY, {}));
    CQVUsb::IdentifyUnit();
    const std::vector<SlotListing> listing = ListSlots(session.Context());
    const DWORD freeBytes = CQVUsb::GetUnitFreeBytes();
    if (UnitCommandOptions().json)
        PrintJson(session.Context(), listing, freeBytes);
    else
        PrintTable(session.Context(), listing, freeBytes);
}

} // namespace

void SetupLsCommand(CLI::App& app) {
    CLI::App* cmd = app.add_subcommand("ls", "List the unit's slots and free space");
    // ls binds its flags through AddUnitCommandFlags and sets its callback directly, so it reads
    // --json from UnitCommandOptions rather than SharedFlags.
    AddUnitCommandFlags(app, *cmd, kFlagUnit | kFlagJson);
    cmd->callback(RunLs);
}

} // namespace qv70::cli
