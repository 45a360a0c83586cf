#include "sim_config.h"

#include "card_geometry.h"
#include "unit_models.h"

#include <charconv>
#include <fstream>
#include <set>
#include <sstream>

namespace qv70::unitsim {

namespace {

struct LineContext {
    const std::string& file;
    int line;
};

[[noreturn]] void Fail(const LineContext& at, const std::string& message) {
    throw SimConfigError(at.file + ":" + std::to_string(at.line) + ": " + message);
}

uint32_t ParseNumber(const LineContext& at, const std::string& key, const std::string& value, uint32_t max) {
    uint32_t v = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), v);
    if (ec != std::errc{} || end != value.data() + value.size() || value.empty() || v > max)
        Fail(at,
             "bad value '" + value + "' for " + key + " (a number from 0 to " + std::to_string(max) + ")");
    return v;
}

void SetModel(UnitConfig& u, const LineContext& at, const std::string& v) {
    const auto model = ModelByName(v);
    if (!model)
        Fail(at, "unknown model '" + v + "' (QV-70S, M-70S, QV-70R, MC-70QV, QV-70A or QV-70BU)");
    u.modelCode = model->code;
}
void SetId(UnitConfig& u, const LineContext& at, const std::string& v) {
    u.unitNumber = uint8_t(ParseNumber(at, "id", v, 255));
}
void SetCard(UnitConfig& u, const LineContext& at, const std::string& v) {
    if (v.empty())
        Fail(at, "empty card path");
    if (v.front() == '/') {
        u.cardPath = v;
        return;
    }
    const size_t slash = at.file.rfind('/');
    u.cardPath = slash == std::string::npos ? v : at.file.substr(0, slash + 1) + v;
}
void SetSize(UnitConfig& u, const LineContext& at, const std::string& v) {
    const uint32_t mb = ParseNumber(at, "size", v, 1u << 20);
    if (!GeometryForSize(mb))
        Fail(at, "bad value '" + v + "' for size (16, 32, 64 or 128)");
    u.sizeMb = mb;
}
void SetFirmware(UnitConfig& u, const LineContext& at, const std::string& v) {
    u.firmwareVersion = uint16_t(ParseNumber(at, "firmware", v, 0xFFFF));
}
void SetProtect(UnitConfig& u, const LineContext& at, const std::string& v) {
    u.writeProtect = ParseNumber(at, "protect", v, 1) == 1;
}

struct KeyHandler {
    const char* key;
    void (*set)(UnitConfig&, const LineContext&, const std::string&);
};

constexpr KeyHandler kKeys[] = {
    {"model", SetModel},       {"id", SetId},           {"card", SetCard}, {"size", SetSize},
    {"firmware", SetFirmware}, {"protect", SetProtect},
};

UnitConfig ParseUnitLine(const std::string& text, const LineContext& at) {
    std::istringstream words(text);
    std::string word;
    words >> word;
    if (word != "unit")
        Fail(at, "expected a line 'unit key=value ...', found '" + word + "'");
    UnitConfig unit;
    unit.sourceFile = at.file;
    unit.sourceLine = at.line;
    std::set<std::string> seen;
    while (words >> word) {
        const size_t eq = word.find('=');
        if (eq == std::string::npos)
            Fail(at, "expected key=value, found '" + word + "'");
        const std::string key = word.substr(0, eq), value = word.substr(eq + 1);
        const KeyHandler* handler = nullptr;
        for (const KeyHandler& h : kKeys)
            if (key == h.key)
                handler = &h;
        if (!handler)
            Fail(at, "unknown key '" + key + "' (model, id, card, size, firmware, protect)");
        if (!seen.insert(key).second)
            Fail(at, "key '" + key + "' given twice");
        handler->set(unit, at, value);
    }
    return unit;
}

} // namespace

std::vector<UnitConfig> ParseSimConfig(const std::string& text, const std::string& fileName) {
    std::vector<UnitConfig> units;
    std::istringstream lines(text);
    std::string line;
    for (int number = 1; std::getline(lines, line); ++number) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#')
            continue;
        units.push_back(ParseUnitLine(line.substr(start), LineContext{fileName, number}));
    }
    return units;
}

std::vector<UnitConfig> LoadSimConfig(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw SimConfigError(path + ": cannot read the simulated-unit configuration");
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad())
        throw SimConfigError(path + ": cannot read the simulated-unit configuration");
    return ParseSimConfig(text.str(), path);
}

std::string FormatSimConfigLine(const UnitConfig& unit) {
    std::string line = "unit model=" + std::string(ModelByCode(unit.modelCode)->name) +
                       " id=" + std::to_string(unit.unitNumber);
    if (unit.cardPath)
        line += " card=" + *unit.cardPath;
    line += " size=" + std::to_string(unit.sizeMb) + " firmware=" + std::to_string(unit.firmwareVersion);
    if (unit.writeProtect)
        line += " protect=1";
    return line;
}

} // namespace qv70::unitsim
