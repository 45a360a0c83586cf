// Driver lookup through the registry of the system root.
#include "installed_drivers.h"

#include "registry_store.h"
#include "service_manager.h"
#include "system_root.h"

#include <strings.h>
#include <sys/stat.h>

#include <array>
#include <optional>
#include <string_view>

namespace qv70::win32 {
namespace {

// The prefixes that stand for the Windows folder in an image path.
constexpr std::array<std::string_view, 2> kWindowsPrefixes{"\\SystemRoot\\", "%SystemRoot%\\"};

// The value's bytes are cut at the first NUL, so a stored terminator is dropped: "Disk\0" becomes
// "Disk". An empty result counts as no value.
std::optional<std::string> StringValue(const RegistryKey& key, const char* name) {
    auto found = key.values.find(name);
    if (found == key.values.end())
        return std::nullopt;
    std::string text = found->second.data;
    const size_t end = text.find('\0');
    if (end != std::string::npos)
        text.resize(end);
    return text.empty() ? std::nullopt : std::optional(text);
}

// The size check comes first, so strncasecmp never reads past the end of text, which need not be
// NUL-terminated.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

// The image path as a platform path on drive C:.
std::string PlatformImagePath(std::string_view imagePath) {
    for (std::string_view prefix : kWindowsPrefixes)
        if (StartsWithNoCase(imagePath, prefix))
            return std::string(kWindowsDirectory) + "\\" + std::string(imagePath.substr(prefix.size()));
    if (StartsWithNoCase(imagePath, "\\??\\"))
        return std::string(imagePath.substr(4));
    // An index-1 colon marks a drive path such as "C:\drv\x.sys".
    if (imagePath.size() > 1 && imagePath[1] == ':')
        return std::string(imagePath);
    return std::string(kWindowsDirectory) + "\\" + std::string(imagePath);
}

bool IsFile(const std::string& path) {
    struct stat st {};
    // stat follows links, and only a regular file counts, so a folder named as the image is
    // rejected.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

std::string InstalledDriverModule(const std::string& instanceId) {
    const auto store = ReadRegistry();
    const RegistryKey* device = store ? store->Find(JoinKeyPath(kEnumKey, instanceId)) : nullptr;
    // The Driver value must exist and be non-empty, though its text is not used afterwards.
    if (!device || !StringValue(*device, "Driver"))
        return {};
    const auto service = StringValue(*device, "Service");
    const RegistryKey* serviceKey = service ? store->Find(JoinKeyPath(kServicesKey, *service)) : nullptr;
    const auto imagePath = serviceKey ? StringValue(*serviceKey, "ImagePath") : std::nullopt;
    // A path that MapPlatformPath cannot place in the root leaves host empty, and the result is
    // "".
    const auto host = imagePath ? MapPlatformPath(PlatformImagePath(*imagePath)) : std::nullopt;
    return host && IsFile(*host) ? *host : std::string();
}

} // namespace qv70::win32
