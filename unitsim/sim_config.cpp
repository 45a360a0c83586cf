/*
 * Turns the simulated-unit configuration text into UnitConfig values, and turns one unit back into
 * a line. ParseSimConfig skips blank and comment lines and hands every other line to
 * ParseUnitLine. ParseUnitLine looks up each key=value word in kKeys and runs that key's setter,
 * which throws SimConfigError tagged with the file and line on a bad value. kByteCountWords is
 * used both by the byte-count setters and by BenchWords, so parsing and formatting use the same
 * key names.
 */
#include "sim_config.h"

#include "card_geometry.h"
#include "unit_models.h"

#include <charconv>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

namespace qv70::unitsim {

namespace {

// A staged NAK storm always ends: at one transaction a frame, the longest
// lasts about 17 minutes at full-speed timing.
constexpr uint32_t kMostNaks = 1000000;

// Holds a reference to the file name, so it must not outlive the string passed to ParseSimConfig.
struct LineContext {
    const std::string& file;
    int line;
};

// Every message starts with "file:line: ", e.g. "sim.conf:3: key 'id' given twice".
[[noreturn]] void Fail(const LineContext& at, const std::string& message) {
    throw SimConfigError(at.file + ":" + std::to_string(at.line) + ": " + message);
}

// Decimal, or hexadecimal after "0x" (how register words are written).
uint32_t ParseNumber(const LineContext& at, const std::string& key, const std::string& value, uint32_t max) {
    // Hex needs more than two characters, so "0x" on its own is parsed as decimal: from_chars
    // stops at the 'x' and the line fails.
    const bool hex = value.size() > 2 && value[0] == '0' && (value[1] == 'x' || value[1] == 'X');
    const char* first = value.data() + (hex ? 2 : 0);
    const char* last = value.data() + value.size();
    uint32_t v = 0;
    const auto [end, ec] = std::from_chars(first, last, v, hex ? 16 : 10);
    // This rejects a parse error or overflow, trailing characters ("12k"), an empty number, or a
    // value above `max`. from_chars here takes no sign, so "-1" and "+1" also fail.
    if (ec != std::errc{} || end != last || first == last || v > max)
        Fail(at,
             "bad value '" + value + "' for " + key + " (a number from 0 to " + std::to_string(max) + ")");
    return v;
}

void SetModel(UnitConfig& u, const LineContext& at, const std::string& v) {
    const auto model = ModelByName(v);
    if (!model)
        Fail(at, "unknown model '" + v + "' (QV-70S, M-70S, QV-70R, MC-70QV, QV-70A or QV-70BU)");
    // Only the model's code is kept; FormatSimConfigLine looks the name up again from the code.
    u.modelCode = model->code;
}
void SetId(UnitConfig& u, const LineContext& at, const std::string& v) {
    u.unitNumber = uint8_t(ParseNumber(at, "id", v, 255));
}
void SetCard(UnitConfig& u, const LineContext& at, const std::string& v) {
    if (v.empty())
        Fail(at, "empty card path");
    // An absolute path is kept as it is. A relative one is joined to the config file's folder: in
    // "conf/sim.conf", "unit0.card" becomes "conf/unit0.card". When the file name has no slash,
    // the path stays relative to the working directory.
    if (v.front() == '/') {
        u.cardPath = v;
        return;
    }
    const size_t slash = at.file.rfind('/');
    u.cardPath = slash == std::string::npos ? v : at.file.substr(0, slash + 1) + v;
}
void SetSize(UnitConfig& u, const LineContext& at, const std::string& v) {
    // The 1 << 20 bound only keeps the number in range; GeometryForSize decides which sizes are
    // accepted.
    const uint32_t mb = ParseNumber(at, "size", v, 1u << 20);
    if (!GeometryForSize(mb))
        Fail(at, "bad value '" + v + "' for size (16, 32, 64 or 128)");
    u.sizeMb = mb;
}
void SetFirmware(UnitConfig& u, const LineContext& at, const std::string& v) {
    u.firmwareVersion = uint16_t(ParseNumber(at, "firmware", v, 0xFFFF));
}
void SetProtect(UnitConfig& u, const LineContext& at, const std::string& v) {
    // A maximum of 1 means only 0 or 1 gets through; dead-outputs works the same way.
    u.writeProtect = ParseNumber(at, "protect", v, 1) == 1;
}

void SetKeys(UnitConfig& u, const LineContext& at, const std::string& v) {
    u.bench.keysOperated = uint8_t(ParseNumber(at, "keys", v, 0xFF));
}
void SetInputs(UnitConfig& u, const LineContext& at, const std::string& v) {
    u.bench.inputsOperated = uint16_t(ParseNumber(at, "inputs", v, 0xFFFF));
}
void SetFailRequest(UnitConfig& u, const LineContext& at, const std::string& v) {
    u.bench.failRequest = uint8_t(ParseNumber(at, "fail-request", v, 0xFF));
}
void SetNak(UnitConfig& u, const LineContext& at, const std::string& v) {
    u.bench.nakCount = ParseNumber(at, "nak", v, kMostNaks);
}
void SetNakAt(UnitConfig& u, const LineContext& at, const std::string& v) {
    u.bench.nakAt = ParseNumber(at, "nak-at", v, 0xFFFFFFFF);
}
// The words that stage a fault at a byte of a transfer or of the card.
struct ByteCountWord {
    const char* key;
    std::optional<uint32_t> BenchControls::*member;
};
constexpr ByteCountWord kByteCountWords[] = {
    {"corrupt-read", &BenchControls::corruptReadAt},
    {"stall-read", &BenchControls::stallReadAfter},
    {"short-read", &BenchControls::shortReadAt},
    {"zero-read", &BenchControls::zeroReadAt},
    {"card-free", &BenchControls::cardFree},
    {"unplug-after", &BenchControls::unplugAfter},
    {"power-cut-after", &BenchControls::powerCutAfter},
};

template <std::optional<uint32_t> BenchControls::*Member>
void SetByteCount(UnitConfig& u, const LineContext& at, const std::string& v) {
    // The template argument picks the field. The loop both finds the key for error messages and
    // stores the value, so every member used here must appear in kByteCountWords.
    for (const ByteCountWord& word : kByteCountWords)
        if (word.member == Member)
            u.bench.*Member = ParseNumber(at, word.key, v, 0xFFFFFFFF);
}

void SetDeadOutputs(UnitConfig& u, const LineContext& at, const std::string& v) {
    u.bench.deadOutputs = ParseNumber(at, "dead-outputs", v, 1) == 1;
}

struct KeyHandler {
    const char* key;
    void (*set)(UnitConfig&, const LineContext&, const std::string&);
};

// Keys are listed in this order in the unknown-key error built by KeyNames.
constexpr KeyHandler kKeys[] = {
    {"model", SetModel},
    {"id", SetId},
    {"card", SetCard},
    {"size", SetSize},
    {"firmware", SetFirmware},
    {"protect", SetProtect},
    {"keys", SetKeys},
    {"inputs", SetInputs},
    {"fail-request", SetFailRequest},
    {"corrupt-read", SetByteCount<&BenchControls::corruptReadAt>},
    {"stall-read", SetByteCount<&BenchControls::stallReadAfter>},
    {"short-read", SetByteCount<&BenchControls::shortReadAt>},
    {"zero-read", SetByteCount<&BenchControls::zeroReadAt>},
    {"dead-outputs", SetDeadOutputs},
    {"card-free", SetByteCount<&BenchControls::cardFree>},
    {"unplug-after", SetByteCount<&BenchControls::unplugAfter>},
    {"power-cut-after", SetByteCount<&BenchControls::powerCutAfter>},
    {"nak", SetNak},
    {"nak-at", SetNakAt},
};

std::string KeyNames() {
    std::string names;
    for (const KeyHandler& h : kKeys)
        names += (names.empty() ? "" : ", ") + std::string(h.key);
    return names;
}

// Upper-case hex with a 0x prefix, e.g. 255 gives "0xFF", which ParseNumber reads back as 255.
std::string Hex(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", unsigned(v));
    return text;
}

// The bench words of a line, as the parser reads them back.
std::string BenchWords(const BenchControls& b) {
    std::string words;
    // A word is written only when its value is nonzero (keys, inputs, nak-at, dead-outputs) or set
    // (the optional fields).
    if (b.keysOperated)
        words += " keys=" + Hex(b.keysOperated);
    if (b.inputsOperated)
        words += " inputs=" + Hex(b.inputsOperated);
    if (b.failRequest)
        words += " fail-request=" + Hex(*b.failRequest);
    for (const ByteCountWord& word : kByteCountWords)
        if (b.*word.member)
            words += " " + std::string(word.key) + "=" + std::to_string(*(b.*word.member));
    if (b.deadOutputs)
        words += " dead-outputs=1";
    if (b.nakCount)
        words += " nak=" + std::to_string(*b.nakCount);
    if (b.nakAt)
        words += " nak-at=" + std::to_string(b.nakAt);
    return words;
}

UnitConfig ParseUnitLine(const std::string& text, const LineContext& at) {
    std::istringstream words(text);
    std::string word;
    words >> word;
    // The first word must be "unit"; the rest of the line is key=value words separated by
    // whitespace.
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
            Fail(at, "unknown key '" + key + "' (" + KeyNames() + ")");
        // A repeated key is an error even when both values are the same.
        if (!seen.insert(key).second)
            Fail(at, "key '" + key + "' given twice");
        // If the setter throws, the partly filled unit is discarded along with the exception.
        handler->set(unit, at, value);
    }
    return unit;
}

} // namespace

std::vector<UnitConfig> ParseSimConfig(const std::string& text, const std::string& fileName) {
    std::vector<UnitConfig> units;
    std::istringstream lines(text);
    std::string line;
    // Line numbers count every line, including blank and comment lines, starting at 1, so they
    // match what an editor shows.
    for (int number = 1; std::getline(lines, line); ++number) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const size_t start = line.find_first_not_of(" \t");
        // Leading spaces and tabs are skipped. Only a '#' as the first non-blank character starts
        // a comment; a '#' later in a line is an ordinary word and fails as a key.
        if (start == std::string::npos || line[start] == '#')
            continue;
        units.push_back(ParseUnitLine(line.substr(start), LineContext{fileName, number}));
    }
    return units;
}

std::vector<UnitConfig> LoadSimConfig(const std::string& path) {
    // Opened in binary mode, so any CR at a line end reaches the parser, which strips it.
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
    // modelCode must name a known model, because the lookup result is dereferenced without a
    // check.
    std::string line = "unit model=" + std::string(ModelByCode(unit.modelCode)->name) +
                       " id=" + std::to_string(unit.unitNumber);
    if (unit.cardPath)
        line += " card=" + *unit.cardPath;
    line += " size=" + std::to_string(unit.sizeMb) + " firmware=" + std::to_string(unit.firmwareVersion);
    if (unit.writeProtect)
        line += " protect=1";
    return line + BenchWords(unit.bench);
}

} // namespace qv70::unitsim
