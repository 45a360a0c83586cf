// The rules of the header, on names only.
#include "installed_names.h"

#include <strings.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

namespace drvsweep {
namespace {

// The lowered result begins with exactly this text, so every returned driver path shares one
// spelling.
constexpr std::string_view kDriversFolder = "system32\\drivers\\";

// Image path prefixes that stand for the Windows folder.
constexpr std::array<std::string_view, 2> kWindowsPrefixes{"\\SystemRoot\\", "%SystemRoot%\\"};

// The size check comes first so the compare never reads past the end of text; letters match
// without regard to case.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

// Compares only the last suffix.size() bytes of text.
bool EndsWithNoCase(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() &&
           strncasecmp(text.data() + text.size() - suffix.size(), suffix.data(), suffix.size()) == 0;
}

// The part below the Windows folder, separators as "\"; nullopt when the
// path is absolute elsewhere.
std::optional<std::string> BelowWindows(std::string_view imagePath, std::string_view windowsDirectory) {
    // Both SystemRoot forms already stand for the Windows folder, so whatever follows is returned,
    // e.g. "\SystemRoot\System32\drivers\x.sys" gives "System32\drivers\x.sys".
    for (std::string_view prefix : kWindowsPrefixes)
        if (StartsWithNoCase(imagePath, prefix))
            return std::string(imagePath.substr(prefix.size()));
    if (StartsWithNoCase(imagePath, "\\??\\"))
        imagePath.remove_prefix(4);
    // A drive colon or a leading backslash makes the path absolute; anything else, e.g.
    // "System32\drivers\x.sys", is taken as relative to the Windows folder and passed through.
    const bool absolute = imagePath.find(':') != std::string_view::npos || StartsWithNoCase(imagePath, "\\");
    if (!absolute)
        return std::string(imagePath);
    // With windowsDirectory "C:\WINDOWS", "c:\windows\System32\drivers\x.sys" yields
    // "System32\drivers\x.sys"; an absolute path under another folder gives nullopt.
    const std::string windows = std::string(windowsDirectory) + "\\";
    if (!StartsWithNoCase(imagePath, windows))
        return std::nullopt;
    return std::string(imagePath.substr(windows.size()));
}

} // namespace

std::string LowerCase(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return out;
}

bool IsThirdPartyInfName(std::string_view infPath) {
    // The size test demands at least one character between "oem" and ".inf": "oem.inf" (7 bytes)
    // is refused, "oem12.inf" leaves the digits "12".
    if (!StartsWithNoCase(infPath, "oem") || !EndsWithNoCase(infPath, ".inf") || infPath.size() <= 7)
        return false;
    const std::string_view digits = infPath.substr(3, infPath.size() - 7);
    // Any non-digit in the middle, as in "oemx.inf", refuses the name.
    return std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isdigit(c); });
}

bool IsMalformedInfPath(std::string_view infPath) {
    // A bare file name has none of these; any one of them refuses the path.
    return infPath.find_first_of("\\/:") != std::string_view::npos ||
           infPath.find("..") != std::string_view::npos;
}

bool IsWinUsbService(std::string_view service) {
    // A terminated copy is built because a string_view need not end in a null byte.
    return strcasecmp(std::string(service).c_str(), "WinUSB") == 0;
}

std::optional<std::string> DriverFileOfImagePath(std::string_view imagePath,
                                                 std::string_view windowsDirectory) {
    auto below = BelowWindows(imagePath, windowsDirectory);
    if (!below)
        return std::nullopt;
    // Forward slashes become backslashes before the prefix test, so "System32/drivers/x.sys"
    // matches too.
    std::replace(below->begin(), below->end(), '/', '\\');
    std::string path = LowerCase(*below);
    if (!StartsWithNoCase(path, kDriversFolder))
        return std::nullopt;
    const std::string_view name = std::string_view(path).substr(kDriversFolder.size());
    // The rest must be one plain file name: no further separator, drive colon, wildcard or quote,
    // and no "..", so "system32\drivers\sub\x.sys" is refused.
    const bool plainName = name.find_first_of("\\:*?\"<>|") == std::string_view::npos &&
                           name.find("..") == std::string_view::npos;
    // ".sys" alone (4 bytes) is refused; "x.sys" is accepted.
    if (!plainName || !EndsWithNoCase(name, ".sys") || name.size() <= 4)
        return std::nullopt;
    // Returns the whole lowered path, e.g. "system32\drivers\x.sys", not just the file name.
    return path;
}

} // namespace drvsweep
