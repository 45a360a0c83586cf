// The installed-state stand-ins inside a scratch system root: the registry
// store, the service manager over its Services keys, and the ordinary-file
// calls with their journal.
#include "file_api.h"
#include "file_system.h"
#include "last_error.h"
#include "registry.h"
#include "scratch_dir.h"
#include "service_manager.h"
#include "system_root.h"
#include "winerror.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

using qv70::test::FileExists;
using qv70::test::ReadFileBytes;
using qv70::test::WriteFileBytes;

// Each test gets a fresh scratch folder holding Windows/inf, which is named as the system root
// through kSystemRootVariable.
class SystemRoot : public ::testing::Test {
protected:
    SystemRoot() : m_dir(QV70_TEST_TMP) {
        std::filesystem::create_directories(m_dir / "Windows/inf");
        ::setenv(qv70::win32::kSystemRootVariable, m_dir.Path().c_str(), 1);
    }
    // Unsetting the variable means no later test inherits this folder as its root.
    ~SystemRoot() override { ::unsetenv(qv70::win32::kSystemRootVariable); }

    // Maps a path relative to the scratch folder onto the host; for example, Host("victim.sys") is
    // the file directly in the scratch folder.
    std::string Host(const std::string& relative) const { return m_dir / relative; }
    std::string Journal() const { return ReadFileBytes(m_dir / "journal.txt"); }

    // Creates or opens a key under HKEY_LOCAL_MACHINE with full access. A failure is only flagged
    // by EXPECT, and the test then goes on with a null key.
    static HKEY CreateKey(const char* path) {
        HKEY key = nullptr;
        EXPECT_EQ(
            RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
        return key;
    }

    qv70::test::ScratchDir m_dir;
};

TEST_F(SystemRoot, RegistryKeepsBytesAsStoredAndAnswersSizes) {
    HKEY key = CreateKey("SYSTEM\\Test\\Key");
    const std::string full(500, 'x'); // no terminator: readers must not assume one
    ASSERT_EQ(RegSetValueExA(key, "Full", 0, REG_SZ, reinterpret_cast<const BYTE*>(full.data()), 500),
              ERROR_SUCCESS);
    // A NUL, a quote, a backslash, 0xFF and a line break are all bytes a text store must keep
    // intact; they have to come back unchanged.
    const BYTE odd[] = {0, '"', '\\', 0xFF, '\n'};
    ASSERT_EQ(RegSetValueExA(key, "Odd", 0, REG_BINARY, odd, sizeof odd), ERROR_SUCCESS);
    RegCloseKey(key);

    // Another handle, by another spelling of the same names.
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "system\\TEST\\key", 0, KEY_READ, &key), ERROR_SUCCESS);
    BYTE buffer[600] = {};
    // Deliberately one byte short of the 500 stored bytes.
    DWORD type = 0, size = 499;
    // Value names match without regard to case, so "full" finds "Full".
    EXPECT_EQ(RegQueryValueExA(key, "full", nullptr, &type, buffer, &size), ERROR_MORE_DATA);
    // On ERROR_MORE_DATA the size is set to the space the value needs.
    EXPECT_EQ(size, 500u);
    EXPECT_EQ(buffer[0], 0) << "nothing copied into too small a buffer";
    // Size is an in-out value that the previous query overwrote, so it is reset before each read.
    size = sizeof buffer;
    EXPECT_EQ(RegQueryValueExA(key, "full", nullptr, &type, buffer, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), size), full);
    size = sizeof buffer;
    EXPECT_EQ(RegQueryValueExA(key, "Odd", nullptr, &type, buffer, &size), ERROR_SUCCESS);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), size),
              std::string(reinterpret_cast<const char*>(odd), 5));
    // A value that does not exist gives ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(RegQueryValueExA(key, "Missing", nullptr, &type, buffer, &size), ERROR_FILE_NOT_FOUND);

    // A key deleted under an open handle: the handle reads nothing stale.
    EXPECT_EQ(RegDeleteTreeA(HKEY_LOCAL_MACHINE, "SYSTEM\\Test"), ERROR_SUCCESS);
    // The parent's deletion reaches this open handle, which now answers ERROR_KEY_DELETED.
    EXPECT_EQ(RegQueryValueExA(key, "Full", nullptr, &type, buffer, &size), ERROR_KEY_DELETED);
    // A handle to a deleted key still closes successfully.
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\Test\\Key", 0, KEY_READ, &key),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE) << "a closed handle is refused";
}

// Deleting "A" takes "A\\0" with it but must leave "AB", which only shares the name's prefix.
TEST_F(SystemRoot, RegistryDeleteTreeTakesOnlyThatKeyAndItsSubkeys) {
    RegCloseKey(CreateKey("SYSTEM\\Enum\\USB\\A\\0"));
    RegCloseKey(CreateKey("SYSTEM\\Enum\\USB\\AB"));
    EXPECT_EQ(RegDeleteTreeA(HKEY_LOCAL_MACHINE, "SYSTEM\\Enum\\USB\\A"), ERROR_SUCCESS);
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\Enum\\USB\\A\\0", 0, KEY_READ, &key),
              ERROR_FILE_NOT_FOUND);
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\Enum\\USB\\AB", 0, KEY_READ, &key), ERROR_SUCCESS);
    RegCloseKey(key);
    // Deleting again finds nothing and reports ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(RegDeleteTreeA(HKEY_LOCAL_MACHINE, "SYSTEM\\Enum\\USB\\A"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteTreeA(HKEY_LOCAL_MACHINE, ""), ERROR_ACCESS_DENIED) << "never the whole hive";
}

// In the store's text format, where keys appear as bracketed lines, such a name would read back as
// a separate [B] line. The call fails with ERROR_BADKEY before any store file is written.
TEST_F(SystemRoot, AKeyNameWithALineBreakIsRefused) {
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\A\n[B]", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, nullptr),
              ERROR_BADKEY);
    EXPECT_FALSE(FileExists(Host("registry.txt")));
}

TEST_F(SystemRoot, ALinkInsideTheRootCarriesNoDeleteOutOfIt) {
    // A root one level down, so the scratch folder is outside it.
    const std::string root = m_dir / "root";
    std::filesystem::create_directories(root + "/Windows/inf");
    ::setenv(qv70::win32::kSystemRootVariable, root.c_str(), 1);
    // Host still maps from the scratch folder, not the new root, so this file lies outside the
    // root.
    WriteFileBytes(Host("victim.sys"), "victim");
    std::filesystem::create_directory_symlink(m_dir.Path(), root + "/Windows/inf/up");

    // The delete is refused with access denied, and the file stays in place.
    EXPECT_FALSE(DeleteFileA("C:\\WINDOWS\\inf\\up\\victim.sys"));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(FileExists(Host("victim.sys")));
    // The journal now lives in the new root.
    const std::string journal = ReadFileBytes(root + "/journal.txt");
    // Journal lines are tab-separated: the call, the guest path as given, the resolved host path
    // or "-" when it was refused, and the resulting error code.
    EXPECT_NE(journal.find("DeleteFileA\tC:\\WINDOWS\\inf\\up\\victim.sys\t-\t5\n"), std::string::npos)
        << journal;
}

// A store with an unreadable line makes key creation fail with ERROR_BADDB, and the file keeps
// exactly its original bytes.
TEST_F(SystemRoot, ACorruptStoreIsReportedAndNotOverwritten) {
    WriteFileBytes(Host("registry.txt"), "[SYSTEM]\ngarbage\n");
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\X", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              ERROR_BADDB);
    EXPECT_EQ(ReadFileBytes(Host("registry.txt")), "[SYSTEM]\ngarbage\n");
}

TEST_F(SystemRoot, ServiceManagerDeletesTheServiceKey) {
    RegCloseKey(CreateKey("SYSTEM\\CurrentControlSet\\Services\\QV70_USB"));
    // The service manager works over the Services keys. Service names match without regard to
    // case, and deleting needs a handle opened with DELETE.
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(OpenServiceA(manager, "NoSuch", DELETE), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
    // A name containing ".." and a backslash would point outside Services, so it is refused; only
    // the null result is checked.
    EXPECT_EQ(OpenServiceA(manager, "..\\Enum", DELETE), nullptr);
    SC_HANDLE readOnly = OpenServiceA(manager, "qv70_usb", SERVICE_QUERY_CONFIG);
    ASSERT_NE(readOnly, nullptr);
    EXPECT_FALSE(DeleteService(readOnly));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    SC_HANDLE service = OpenServiceA(manager, "qv70_usb", DELETE);
    ASSERT_NE(service, nullptr);
    EXPECT_TRUE(DeleteService(service));
    // Once the service is deleted, every spelling of its name misses.
    EXPECT_EQ(OpenServiceA(manager, "QV70_USB", DELETE), nullptr);
    // Handles stay closable after the service they name is gone.
    EXPECT_TRUE(CloseServiceHandle(readOnly));
    EXPECT_TRUE(CloseServiceHandle(service));
    EXPECT_TRUE(CloseServiceHandle(manager));
}

TEST_F(SystemRoot, DeleteFollowsThePlatformsRulesAndIsJournaled) {
    WriteFileBytes(Host("Windows/inf/oem3.inf"), "a");
    WriteFileBytes(Host("Windows/inf/ro.inf"), "b");
    ::chmod(Host("Windows/inf/ro.inf").c_str(), 0444);
    WriteFileBytes(Host("victim.sys"), "c");

    struct Case {
        const char* path;
        DWORD error; // ERROR_SUCCESS: deleted
    };
    // First the delete succeeds, then it finds the file gone. The read-only file is denied and the
    // wildcard is an invalid name. Escaping the root with "..", another drive and a relative path
    // are all denied.
    const Case cases[] = {
        {"C:\\WINDOWS\\INF\\OEM3.INF", ERROR_SUCCESS}, // letter case ignored per component
        {"C:\\WINDOWS\\inf\\oem3.inf", ERROR_FILE_NOT_FOUND},
        {"C:\\WINDOWS\\inf\\ro.inf", ERROR_ACCESS_DENIED},
        {"C:\\WINDOWS\\inf\\*.inf", ERROR_INVALID_NAME},
        {"C:\\WINDOWS\\..\\victim.sys", ERROR_ACCESS_DENIED},
        {"D:\\victim.sys", ERROR_ACCESS_DENIED},
        {"victim.sys", ERROR_ACCESS_DENIED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(DeleteFileA(c.path), c.error == ERROR_SUCCESS);
        EXPECT_EQ(GetLastError(), c.error);
    }
    // Refused deletes leave their files on the host.
    EXPECT_TRUE(FileExists(Host("Windows/inf/ro.inf")));
    EXPECT_TRUE(FileExists(Host("victim.sys")));
    const std::string journal = Journal();
    EXPECT_NE(journal.find("DeleteFileA\tC:\\WINDOWS\\..\\victim.sys\t-\t5\n"), std::string::npos) << journal;
    // A successful delete records the guest path as it was spelled, the host path it resolved to,
    // and 0.
    EXPECT_NE(
        journal.find("DeleteFileA\tC:\\WINDOWS\\INF\\OEM3.INF\t" + Host("Windows/inf/oem3.inf") + "\t0\n"),
        std::string::npos)
        << journal;

    // Clearing the attributes makes the host file writable again, so the delete that was refused
    // above now succeeds.
    EXPECT_TRUE(SetFileAttributesA("C:\\WINDOWS\\inf\\ro.inf", FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ(GetFileAttributesA("C:\\WINDOWS\\inf\\ro.inf"), FILE_ATTRIBUTE_NORMAL);
    EXPECT_TRUE(DeleteFileA("C:\\WINDOWS\\inf\\ro.inf"));
}

TEST_F(SystemRoot, AFileHeldWithoutSharingCannotBeOpenedOrDeleted) {
    WriteFileBytes(Host("Windows/inf/oem3.inf"), "held");
    // A share mode of 0 holds the file exclusively. Any further open, even one that offers read
    // sharing, fails with a sharing violation, and so does a delete.
    HANDLE held =
        CreateFileA("C:\\Windows\\inf\\oem3.inf", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_EQ(CreateFileA("C:\\Windows\\inf\\oem3.inf", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                          0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    EXPECT_FALSE(DeleteFileA("C:\\Windows\\inf\\oem3.inf"));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);

    char bytes[16] = {};
    DWORD read = 0;
    // With a null high-part pointer, only the low 32 bits of the size are returned.
    EXPECT_EQ(GetFileSize(held, nullptr), 4u);
    // Reading through the holding handle still works while other opens are refused.
    EXPECT_TRUE(ReadFile(held, bytes, sizeof bytes, &read, nullptr));
    EXPECT_EQ(std::string(bytes, read), "held");
    EXPECT_TRUE(CloseHandle(held));
    // Once the only handle is closed, the delete succeeds.
    EXPECT_TRUE(DeleteFileA("C:\\Windows\\inf\\oem3.inf"));
}

TEST_F(SystemRoot, FindMatchesInfFilesWithoutRegardToCase) {
    WriteFileBytes(Host("Windows/inf/oem3.inf"), "123");
    WriteFileBytes(Host("Windows/inf/USB.INF"), "1");
    WriteFileBytes(Host("Windows/inf/oem3.pnf"), "1");
    ::truncate(Host("Windows/inf/oem3.inf").c_str(), 3);
    WIN32_FIND_DATAA data{};
    // The pattern matches names regardless of case, so USB.INF is included and oem3.pnf is not.
    HANDLE find = FindFirstFileA("C:\\WINDOWS\\inf\\*.inf", &data);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    std::set<std::string> names{data.cFileName};
    // FindNextFileA returns false at the end, leaving ERROR_NO_MORE_FILES.
    while (FindNextFileA(find, &data))
        names.insert(data.cFileName);
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
    EXPECT_TRUE(FindClose(find));
    EXPECT_EQ(names, (std::set<std::string>{"oem3.inf", "USB.INF"}));

    struct stat st {};
    ::stat(Host("Windows/inf/oem3.inf").c_str(), &st);
    // The expected time is the host file's modification time, converted with FileTimeFromUnix.
    const FILETIME expected = qv70::win32::FileTimeFromUnix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    // A name without a wildcard finds the single file regardless of case. The data is already
    // filled in, so the handle is closed before the checks.
    find = FindFirstFileA("C:\\WINDOWS\\inf\\OEM3.INF", &data);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    FindClose(find);
    EXPECT_EQ(data.nFileSizeLow, 3u);
    EXPECT_EQ(data.ftLastWriteTime.dwLowDateTime, expected.dwLowDateTime);
    EXPECT_EQ(data.ftLastWriteTime.dwHighDateTime, expected.dwHighDateTime);
}

// Without the variable there is no root, so the registry, the service manager, the Windows
// directory and the file calls all fail. CreateFileA reports ERROR_PATH_NOT_FOUND.
TEST(SystemRootUnset, InstalledStateCallsFail) {
    ::unsetenv(qv70::win32::kSystemRootVariable);
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT), nullptr);
    char windows[MAX_PATH];
    EXPECT_EQ(GetWindowsDirectoryA(windows, sizeof windows), 0u);
    EXPECT_FALSE(DeleteFileA("C:\\WINDOWS\\inf\\oem3.inf"));
    EXPECT_EQ(CreateFileA("C:\\x.inf", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

} // namespace
