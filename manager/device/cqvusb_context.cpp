/*
 * Binds one UnitContext at a time through a scoped binding that saves the previous global pointer
 * and restores it on destruction, so nested bindings unwind in order. CQVUsb::Context and Ui read
 * that pointer and assert that one is bound. The free functions decode 32-byte directory entries:
 * an 8-byte name, a 3-byte extension and a little-endian size at offset 28. They also join a unit
 * file name to a PC folder only when the name passes the FAT short-name rules.
 */
#include "cqvusb.h"

#include "byte_order.h"

#include <cassert>
#include <cstring>
#include <filesystem>

namespace qv70 {

namespace {
UnitContext* g_context = nullptr; // user-interface thread only

// Strips the space padding at both ends; an all-blank field gives an empty string, e.g. "AB      "
// gives "AB".
std::string TrimmedField(const BYTE* field, size_t length) {
    std::string text(reinterpret_cast<const char*>(field), length);
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos)
        return {};
    const size_t last = text.find_last_not_of(' ');
    return text.substr(first, last - first + 1);
}

// Characters a FAT short name may not hold, besides controls and blanks.
constexpr std::string_view kForbiddenNameChars = "\\/:*?\"<>|+,;=[].";

bool IsShortNamePart(std::string_view part, size_t maxChars) {
    if (part.empty() || part.size() > maxChars)
        return false;
    for (const char c : part) {
        const auto byte = static_cast<unsigned char>(c);
        // Anything at 0x20 or below (controls and the space), DEL, or a listed character rejects
        // the part.
        if (byte < 0x21 || byte == 0x7F || kForbiddenNameChars.find(c) != std::string_view::npos)
            return false;
    }
    return true;
}
} // namespace

UnitContextBinding::UnitContextBinding(UnitContext& context) : m_previous(g_context) {
    g_context = &context;
}

UnitContextBinding::~UnitContextBinding() {
    g_context = m_previous;
}

UnitContext& CQVUsb::Context() {
    assert(g_context && "CQVUsb used without a bound UnitContext");
    return *g_context;
}

UiPort& CQVUsb::Ui() {
    return *Context().ui;
}

std::string DisplayNameOfEntry(const BYTE entry[32]) {
    // The dot is always added, so a blank extension yields a trailing dot, e.g. "README." for a
    // file with no extension.
    return TrimmedField(entry, 8) + "." + TrimmedField(entry + 8, 3);
}

std::uint32_t SizeOfEntry(const BYTE entry[32]) {
    return GetLe32(entry + 28);
}

std::optional<std::string> UnitFilePathIn(const std::string& folder, const std::string& unitName) {
    if (!IsSafeUnitFileName(unitName))
        return std::nullopt;
    return (std::filesystem::path(folder) / unitName).string();
}

bool IsSafeUnitFileName(const std::string& name) {
    const size_t dot = name.find('.');
    // Without a dot the name needs 1 to 8 allowed characters. With a dot, the part after the first
    // dot may be empty ("ABC." passes) or hold 1 to 3 characters. A second dot fails because '.'
    // is forbidden.
    if (dot == std::string::npos)
        return IsShortNamePart(name, 8);
    const std::string_view view(name);
    return IsShortNamePart(view.substr(0, dot), 8) &&
           (dot + 1 == name.size() || IsShortNamePart(view.substr(dot + 1), 3));
}

} // namespace qv70
