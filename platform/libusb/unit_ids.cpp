/*
 * Finds the vendor and product ids that mark a unit. The environment variable is tried first, then
 * the first "usb-id=" line of the config file, then the defaults. A value that fails to parse at
 * either source leaves the ids as they were, so the next source or the defaults still apply.
 */
#include "unit_ids.h"

#include <cstdlib>
#include <fstream>

namespace qv70::usbhost {
namespace {

constexpr char kIdsVariable[] = "QV70_USB_ID";
constexpr char kConfigFile[] = "/etc/qv70/qv70.conf";
constexpr char kConfigKey[] = "usb-id=";

bool ParseHex16(const std::string& text, uint16_t* value) {
    // At most four hex digits, so the parsed value always fits the 16-bit cast below.
    if (text.empty() || text.size() > 4)
        return false;
    char* end = nullptr;
    const unsigned long parsed = std::strtoul(text.c_str(), &end, 16);
    // Any text after the digits is refused: "12g4" stops at the g and fails.
    if (*end)
        return false;
    *value = uint16_t(parsed);
    return true;
}

bool IdsFromConfigFile(UnitIds* ids) {
    std::ifstream file(kConfigFile);
    for (std::string line; std::getline(file, line);)
        if (line.rfind(kConfigKey, 0) == 0)
            return ParseUnitIds(line.substr(sizeof kConfigKey - 1), ids);
    return false;
}

} // namespace

bool ParseUnitIds(const std::string& text, UnitIds* ids) {
    const auto colon = text.find(':');
    // The result is built aside and copied to ids only when both halves parse. "1209:0001" gives
    // 0x1209 and 0x0001, while "1209:" or "1209" fail and leave ids untouched.
    UnitIds parsed{};
    if (colon == std::string::npos || !ParseHex16(text.substr(0, colon), &parsed.vendorId) ||
        !ParseHex16(text.substr(colon + 1), &parsed.productId))
        return false;
    *ids = parsed;
    return true;
}

UnitIds ConfiguredUnitIds() {
    UnitIds ids = kDefaultUnitIds;
    const char* variable = std::getenv(kIdsVariable);
    if (variable && *variable && ParseUnitIds(variable, &ids))
        return ids;
    IdsFromConfigFile(&ids);
    return ids;
}

} // namespace qv70::usbhost
