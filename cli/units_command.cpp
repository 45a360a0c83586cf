// qv70 units [--json]: the units that answer, one per device index from 0 up
// while the unit at the index can be opened: model, unit number, firmware
// version, free space and whether a card is in.
#include "command_outcome.h"
#include "common_options.h"
#include "device_protocol.h"
#include "device_ref.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace qv70::cli {

namespace {

// More device indexes than any setup has; ends the walk on a broken binding.
constexpr DWORD kMaxDeviceIndexes = 256;

// One listed unit. freeBytes is empty when the free space could not be read.
struct UnitRow {
    DWORD index = 0;
    UnitIdentity identity;
    std::optional<DWORD> freeBytes;
    bool card = false;
};

std::vector<UnitRow> ReadUnits(IQv70UsbDevice& device) {
    std::vector<UnitRow> rows;
    // The walk stops at the first index that cannot be reached, so any unit after a gap is not
    // listed. At most 256 indexes are tried.
    for (DWORD index = 0; index < kMaxDeviceIndexes && IsUnitReachable(device, index); ++index) {
        UnitRow row;
        row.index = index;
        const std::optional<UnitIdentity> identity = IdentifyUnit(device, index);
        if (!identity)
            break; // gone between the two opens
        row.identity = *identity;
        row.freeBytes = ReadFreeBytes(device, index);
        row.card = IsCardPresent(device, index);
        rows.push_back(row);
    }
    return rows;
}

template <class T>
nlohmann::ordered_json OrNull(const std::optional<T>& value) {
    // An empty value becomes JSON null, so every row keeps the same keys.
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

nlohmann::ordered_json RowsAsJson(const std::vector<UnitRow>& rows) {
    nlohmann::ordered_json units = nlohmann::ordered_json::array();
    for (const UnitRow& row : rows) {
        const UnitIdentity& id = row.identity;
        units.push_back(
            {{"index", row.index},
             {"model", id.modelName ? nlohmann::ordered_json(id.modelName) : nlohmann::ordered_json(nullptr)},
             {"unit", OrNull(id.unitNumber)},
             {"firmware", OrNull(id.firmwareVersion)},
             {"free_bytes", OrNull(row.freeBytes)},
             {"card", row.card}});
    }
    return units;
}

// "31.2 MB (32716800 bytes)", in units of 1024 as the manager counts.
std::string FreeText(const std::optional<DWORD>& freeBytes) {
    if (!freeBytes)
        return "unknown";
    // Divides by 1024 until the value is below 1024 or the unit is GB. For example, 32716800
    // becomes 31950 KB and then 31.2 MB, while 1000 stays as "1000 bytes".
    static constexpr const char* kUnits[] = {"bytes", "KB", "MB", "GB"};
    double value = *freeBytes;
    size_t unit = 0;
    while (value >= 1024 && unit + 1 < std::size(kUnits)) {
        value /= 1024;
        ++unit;
    }
    char text[64];
    if (unit == 0)
        std::snprintf(text, sizeof text, "%u bytes", unsigned(*freeBytes));
    else
        std::snprintf(text, sizeof text, "%.1f %s (%u bytes)", value, kUnits[unit], unsigned(*freeBytes));
    return text;
}

std::string ModelText(const UnitIdentity& id) {
    if (id.modelName)
        return id.modelName;
    char text[32];
    // An unnamed model shows its code as at least two hex digits.
    std::snprintf(text, sizeof text, "unknown (0x%02X)", unsigned(id.modelCode));
    return text;
}

template <class T>
std::string NumberOrUnknown(const std::optional<T>& value) {
    return value ? std::to_string(unsigned(*value)) : "unknown";
}

void PrintRows(const std::vector<UnitRow>& rows) {
    // These widths must match the row format below for the columns to line up.
    std::printf("%-6s %-16s %-8s %-9s %-30s %s\n", "Index", "Model", "Unit", "Firmware", "Free", "Card");
    for (const UnitRow& row : rows) {
        std::printf("%-6u %-16s %-8s %-9s %-30s %s\n", unsigned(row.index), ModelText(row.identity).c_str(),
                    NumberOrUnknown(row.identity.unitNumber).c_str(),
                    NumberOrUnknown(row.identity.firmwareVersion).c_str(), FreeText(row.freeBytes).c_str(),
                    row.card ? "present" : "none");
    }
}

void RunUnits() {
    DeviceRef device;
    const std::vector<UnitRow> rows = ReadUnits(*device);
    // An empty list fails even under --json, so no JSON is printed then.
    if (rows.empty())
        Fail("No unit found.");
    if (SharedFlags().json)
        std::cout << RowsAsJson(rows).dump(2) << "\n";
    else
        PrintRows(rows);
}

} // namespace

void SetupUnitsCommand(CLI::App& app) {
    CLI::App* cmd = app.add_subcommand("units", "List the connected units");
    // Only --json is bound, because the command walks the device indexes itself.
    BindCommand(*cmd, kFlagJson, RunUnits);
}

} // namespace qv70::cli
