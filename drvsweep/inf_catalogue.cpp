// INF catalogue over the platform's find and file calls.
#include "inf_catalogue.h"

#include "file_api.h"
#include "file_system.h"
#include "inf_checksum.h"
#include "installed_names.h"

#include <strings.h>

#include <algorithm>
#include <cctype>

namespace drvsweep {
namespace {

// INFs larger than this are no driver's INF; they are never read whole.
constexpr DWORD kLargestInf = 64u << 20;

// For example, high 1 and low 2 give 0x100000002.
std::uint64_t Join(DWORD high, DWORD low) {
    return (std::uint64_t(high) << 32) | low;
}

// Shares read access only, so the open fails while another handle has the file open for writing.
HANDLE OpenForReading(const std::string& path) {
    return CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
}

} // namespace

// Adds every *.inf that is not a directory, skipping files that cannot be opened. An unlistable
// folder gives an empty catalogue that still remembers m_folder, so a later Add can find files
// there.
InfCatalogue InfCatalogue::Build(const std::string& infFolder) {
    InfCatalogue catalogue;
    catalogue.m_folder = infFolder;
    WIN32_FIND_DATAA data{};
    const HANDLE find = FindFirstFileA((infFolder + "\\*.inf").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return catalogue;
    do {
        if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            catalogue.Add(data.cFileName);
    } while (FindNextFileA(find, &data));
    FindClose(find);
    return catalogue;
}

// A case-insensitive linear search. The returned pointer points into m_entries and can move when
// Add pushes a new entry.
InfCatalogue::Entry* InfCatalogue::Find(const std::string& name) {
    auto found = std::find_if(m_entries.begin(), m_entries.end(), [&name](const Entry& e) {
        return strcasecmp(e.name.c_str(), name.c_str()) == 0;
    });
    return found == m_entries.end() ? nullptr : &*found;
}

// Opens the file for its size and time; null (not added) when it cannot be opened.
InfCatalogue::Entry* InfCatalogue::Add(const std::string& name) {
    const HANDLE file = OpenForReading(m_folder + "\\" + name);
    if (file == INVALID_HANDLE_VALUE)
        return nullptr;
    DWORD high = 0;
    const DWORD low = GetFileSize(file, &high);
    FILETIME written{};
    const bool ok = low != INVALID_FILE_SIZE && GetFileTime(file, nullptr, nullptr, &written);
    CloseHandle(file);
    if (!ok)
        return nullptr;
    // A checksum of -1 marks it as not computed yet; ChecksumOf fills it in on first use.
    m_entries.push_back(
        Entry{name, Join(high, low), Join(written.dwHighDateTime, written.dwLowDateTime), -1});
    return &m_entries.back();
}

std::optional<std::string> InfCatalogue::Bytes(const std::string& name) const {
    const HANDLE file = OpenForReading(m_folder + "\\" + name);
    if (file == INVALID_HANDLE_VALUE)
        return std::nullopt;
    DWORD high = 0;
    const DWORD size = GetFileSize(file, &high);
    std::optional<std::string> bytes;
    // Reads only files whose high size word is 0 and whose size is at most kLargestInf. A failed
    // or short read gives nullopt.
    if (size != INVALID_FILE_SIZE && high == 0 && size <= kLargestInf) {
        std::string buffer(size, '\0');
        DWORD read = 0;
        if (ReadFile(file, buffer.data(), size, &read, nullptr) && read == size)
            bytes = std::move(buffer);
    }
    CloseHandle(file);
    return bytes;
}

// Computed once and cached in the entry, so later calls return the stored value without rereading
// the file.
int InfCatalogue::ChecksumOf(Entry& entry) {
    if (entry.checksum < 0) {
        const auto bytes = Bytes(entry.name);
        entry.checksum = bytes ? InfChecksum(*bytes) : 0x10000; // unreadable: equal to nothing
    }
    return entry.checksum;
}

// Finds other third-party INFs whose bytes equal the named one. The cheap filters come first: size
// and write time, then the name, then the checksum. A full compare runs last. An uncatalogued name
// is added first. Returns nullopt when the named file cannot be read, and the names in the result
// are lowercased.
std::optional<std::set<std::string>> InfCatalogue::IdenticalCopies(const std::string& name) {
    Entry* installed = Find(name);
    if (!installed)
        installed = Add(name);
    const auto bytes = installed ? Bytes(installed->name) : std::nullopt;
    if (!bytes)
        return std::nullopt;
    const Entry original = *installed;
    const int checksum = ChecksumOf(*installed);
    std::set<std::string> copies;
    for (Entry& entry : m_entries) {
        // Skips the installed entry itself, so it is never counted as its own copy.
        if (&entry == installed || entry.size != original.size || entry.lastWrite != original.lastWrite)
            continue;
        if (!IsThirdPartyInfName(entry.name) || ChecksumOf(entry) != checksum)
            continue;
        // The full byte comparison confirms matches whose checksums agree.
        if (Bytes(entry.name) == bytes)
            copies.insert(LowerCase(entry.name));
    }
    return copies;
}

} // namespace drvsweep
