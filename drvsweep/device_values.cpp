/*
 * Reads registry values and device properties into a zeroed buffer one byte larger than the amount
 * asked for, so even a full read stays terminated. TextOf then cuts the text at the returned
 * length or at the first zero, whichever comes first. Empty text and non-string types both count
 * as no value. ReadServiceImagePath opens the service's key under kServicesKey and reuses
 * ReadKeyString. WindowsDirectory accepts the platform's answer only when it fits MAX_PATH.
 */
#include "device_values.h"

#include "file_system.h"
#include "service_manager.h"
#include "winerror.h"

#include <array>

namespace drvsweep {
namespace {

// The most bytes requested from any read. ValueBuffer holds one more byte, which always stays
// zero.
constexpr DWORD kValueLimit = 500;

using ValueBuffer = std::array<char, kValueLimit + 1>;

bool IsStringType(DWORD type) {
    return type == REG_SZ || type == REG_EXPAND_SZ;
}

// The text of `length` bytes of a zeroed buffer, up to a terminator.
std::optional<std::string> TextOf(const ValueBuffer& buffer, DWORD length) {
    // min caps a reported length that exceeds the limit. For example, length 9 for "Service\0\0"
    // gives "Service".
    std::string text(buffer.data(), std::min<DWORD>(length, kValueLimit));
    text.resize(text.find('\0') == std::string::npos ? text.size() : text.find('\0'));
    // An empty value, such as a lone terminator, is reported as missing.
    return text.empty() ? std::nullopt : std::optional(text);
}

} // namespace

std::optional<std::string> ReadKeyString(HKEY key, const char* valueName) {
    ValueBuffer buffer{};
    DWORD type = 0, length = kValueLimit;
    if (RegQueryValueExA(key, valueName, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &length) !=
            ERROR_SUCCESS ||
        !IsStringType(type))
        return std::nullopt;
    return TextOf(buffer, length);
}

std::optional<std::string> ReadServiceProperty(HDEVINFO set, SP_DEVINFO_DATA* device) {
    ValueBuffer buffer{};
    // Starts at 0 because the buffer size is passed separately. The call writes the size it needed
    // into length.
    DWORD type = 0, length = 0;
    if (!SetupDiGetDeviceRegistryPropertyA(set, device, SPDRP_SERVICE, &type,
                                           reinterpret_cast<BYTE*>(buffer.data()), kValueLimit, &length) ||
        !IsStringType(type))
        return std::nullopt;
    return TextOf(buffer, length);
}

std::optional<std::string> ReadServiceImagePath(const std::string& service) {
    HKEY key = nullptr;
    const std::string path = std::string(kServicesKey) + "\\" + service;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return std::nullopt;
    auto imagePath = ReadKeyString(key, "ImagePath");
    RegCloseKey(key);
    return imagePath;
}

std::optional<std::string> WindowsDirectory() {
    char path[MAX_PATH] = {};
    const DWORD length = GetWindowsDirectoryA(path, MAX_PATH);
    // A result of MAX_PATH or more is the size required, not a copied path, so it counts as
    // failure.
    if (length == 0 || length >= MAX_PATH)
        return std::nullopt;
    return std::string(path, length);
}

} // namespace drvsweep
