// Device discovery and device I/O of the user-mode stand-in, against the
// kernel's small WDM test driver serving two simulated units: the SetupDi
// calls and their sizing rules, opening interface paths with and without a
// file name, reads, writes, control requests, the NTSTATUS to Win32
// translation of the driver's answers, and device-change notifications.
#include "device_notification.h"
#include "file_api.h"
#include "last_error.h"
#include "nt_status_to_win32.h"
#include "scratch_dir.h"
#include "setupapi.h"
#include "stand_in_bus.h"
#include "winerror.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The test driver's interface class and two of its codes.
constexpr GUID kTestInterfaceClass = {
    0x5D1A0C3E, 0x8F2B, 0x4C7A, {0x9E, 0x61, 0x0B, 0x3D, 0x2F, 0x4A, 0x6C, 0x81}};
// No driver offers this class. It shows that enumeration and notification filters both select by
// class.
constexpr GUID kOtherClass = {0x11111111, 0x2222, 0x3333, {0, 1, 2, 3, 4, 5, 6, 7}};
constexpr DWORD kIoctlEcho = 0x222000;      // buffered, any access
constexpr DWORD kIoctlWriteOnly = 0x22A01C; // buffered, write access
// The test driver does not handle this code, so the call is expected to fail with
// ERROR_INVALID_FUNCTION.
constexpr DWORD kIoctlUnknown = 0x222FFC;

using EventsFn = std::vector<std::string>* (*)();

// The units and the driver are set up once for the whole suite, and every test shares the same two
// units. The order of tests therefore matters, which is why the notification test comes last.
class Win32DeviceIo : public ::testing::Test {
protected:
    // Configures two simulated units in a static scratch directory that lives until the process
    // ends. setenv with overwrite set to 1 points the unit driver variable at the test driver.
    static void SetUpTestSuite() {
        static qv70::test::ScratchDir scratch(QV70_TEST_TMP);
        qv70::test::ConfigureSimulatedUnits(scratch.Path(), 2);
        setenv("QV70_UNIT_DRIVER", QV70_TEST_WDM_DRIVER, 1);
        // Our own reference keeps the driver's event log readable.
        module = dlopen(QV70_TEST_WDM_DRIVER, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(module, nullptr) << dlerror();
        // TestDriverEvents returns the driver's own event log. Tests read its last entry to see
        // which request the driver got most recently.
        events = reinterpret_cast<EventsFn>(dlsym(module, "TestDriverEvents"))();
    }

    // Returns the device paths of the class's present interfaces in enumeration order. Each path's
    // detail is sized in two calls: a call with no buffer must fail with ERROR_INSUFFICIENT_BUFFER
    // and report the required size, then a buffer of exactly that size succeeds. cbSize carries
    // the size of the fixed structure, not the size of the buffer.
    static std::vector<std::string> Paths(const GUID& cls) {
        std::vector<std::string> paths;
        // DIGCF_DEVICEINTERFACE is required when a class GUID is given, as BadClassDevsArguments
        // shows.
        HDEVINFO set = SetupDiGetClassDevsA(&cls, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
        EXPECT_NE(set, INVALID_HANDLE_VALUE);
        SP_DEVICE_INTERFACE_DATA data{};
        data.cbSize = sizeof data;
        for (DWORD i = 0; SetupDiEnumDeviceInterfaces(set, nullptr, &cls, i, &data); ++i) {
            DWORD required = 0;
            EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 0, &required, nullptr));
            EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
            std::vector<char> buffer(required);
            auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(buffer.data());
            detail->cbSize = sizeof *detail;
            EXPECT_TRUE(SetupDiGetDeviceInterfaceDetailA(set, &data, detail, required, nullptr, nullptr));
            paths.emplace_back(detail->DevicePath);
        }
        // The loop ends only when enumeration fails, and the reason must be ERROR_NO_MORE_ITEMS
        // rather than some other error.
        EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
        EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
        return paths;
    }

    static HANDLE OpenPath(const std::string& path, DWORD access = GENERIC_READ | GENERIC_WRITE) {
        return CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    }

    // Static inline members are set once in SetUpTestSuite and read by every test.
    static inline void* module = nullptr;
    static inline std::vector<std::string>* events = nullptr;
};

TEST_F(Win32DeviceIo, PresentInterfacesInArrivalOrder) {
    const auto paths = Paths(kTestInterfaceClass);
    ASSERT_EQ(paths.size(), 2u);
    for (const std::string& path : paths) {
        EXPECT_EQ(path.rfind("\\\\?\\", 0), 0u) << path;
        EXPECT_NE(path.find("{5D1A0C3E-8F2B-4C7A-9E61-0B3D2F4A6C81}"), std::string::npos) << path;
    }
    // Instance ids count up with arrival, so string order and arrival order agree.
    EXPECT_LT(paths[0], paths[1]); // instance ids count up with arrival
    EXPECT_EQ(Paths(kTestInterfaceClass), paths) << "a new set sees the same order";
    EXPECT_TRUE(Paths(kOtherClass).empty());
}

TEST_F(Win32DeviceIo, DetailSizingRules) {
    const GUID cls = kTestInterfaceClass;
    HDEVINFO set = SetupDiGetClassDevsA(&cls, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    ASSERT_NE(set, INVALID_HANDLE_VALUE);
    SP_DEVICE_INTERFACE_DATA data{};
    // A cbSize that is one byte short is refused with ERROR_INVALID_USER_BUFFER, before any
    // enumeration happens.
    data.cbSize = sizeof data - 1;
    EXPECT_FALSE(SetupDiEnumDeviceInterfaces(set, nullptr, &cls, 0, &data));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_USER_BUFFER);
    data.cbSize = sizeof data;
    ASSERT_TRUE(SetupDiEnumDeviceInterfaces(set, nullptr, &cls, 0, &data));
    EXPECT_EQ(data.Flags, SPINT_ACTIVE);

    DWORD required = 0;
    // Only the required size is wanted here; the expected failure is ignored.
    SetupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 0, &required, nullptr);
    std::vector<char> buffer(required);
    auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(buffer.data());

    // The offset of the path is not the size of the fixed part.
    detail->cbSize = offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath);
    EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailA(set, &data, detail, required, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_USER_BUFFER);

    // sizeof the structure includes room for the path's first character, so it is larger than the
    // path's offset. This is the value that is accepted.
    detail->cbSize = sizeof *detail;
    // The required size counts the terminating zero, so one byte less fails.
    EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailA(set, &data, detail, required - 1, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_TRUE(SetupDiGetDeviceInterfaceDetailA(set, &data, detail, required, nullptr, nullptr));
    // For example, with the path at offset 4, a 60-character path needs 4 + 60 + 1 = 65 bytes.
    EXPECT_EQ(std::strlen(detail->DevicePath) + 1 + offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath),
              required);

    EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
    // Once destroyed, the handle is invalid for every call, including enumeration.
    EXPECT_FALSE(SetupDiDestroyDeviceInfoList(set)) << "a destroyed set is no set";
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(SetupDiEnumDeviceInterfaces(set, nullptr, &cls, 0, &data));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(Win32DeviceIo, BadClassDevsArguments) {
    const GUID cls = kTestInterfaceClass;
    // A null class is refused when interfaces are requested. A class without DIGCF_DEVICEINTERFACE
    // is refused as well.
    EXPECT_EQ(SetupDiGetClassDevsA(nullptr, nullptr, nullptr, DIGCF_DEVICEINTERFACE), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(SetupDiGetClassDevsA(&cls, nullptr, nullptr, DIGCF_PRESENT), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(Win32DeviceIo, ReadWriteControlAndFileName) {
    const auto paths = Paths(kTestInterfaceClass);
    ASSERT_FALSE(paths.empty());
    // Text after the interface path reaches the driver's create request as a file name, leading
    // backslash included.
    HANDLE h = OpenPath(paths[0] + "\\SONG.WAV");
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    EXPECT_EQ(events->back(), "CREATE \\SONG.WAV");

    char buffer[40] = {};
    DWORD moved = 0;
    // The test driver fills every read with 'R'.
    EXPECT_TRUE(ReadFile(h, buffer, 16, &moved, nullptr));
    EXPECT_EQ(moved, 16u);
    EXPECT_EQ(std::string(buffer, 16), std::string(16, 'R'));
    EXPECT_TRUE(WriteFile(h, buffer, 7, &moved, nullptr));
    EXPECT_EQ(moved, 7u);

    char in[8] = "abcdefg";
    char out[8] = {};
    // The echo returns only as many bytes as it received, 4 here, even though the output buffer
    // holds 8.
    EXPECT_TRUE(DeviceIoControl(h, kIoctlEcho, in, 4, out, 8, &moved, nullptr));
    EXPECT_EQ(moved, 4u);
    EXPECT_FALSE(DeviceIoControl(h, kIoctlUnknown, nullptr, 0, nullptr, 0, &moved, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
    // The handle was opened without FILE_FLAG_OVERLAPPED, so passing any OVERLAPPED pointer is
    // refused. The input buffer here is used only as a non-null pointer.
    EXPECT_FALSE(DeviceIoControl(h, kIoctlEcho, in, 4, out, 8, &moved, reinterpret_cast<LPOVERLAPPED>(in)));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    EXPECT_TRUE(CloseHandle(h));
    EXPECT_FALSE(CloseHandle(h));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    // After the close, no kernel-side handle remains.
    EXPECT_EQ(qv70::test::OpenKernelHandles(), 0u);
}

TEST_F(Win32DeviceIo, AccessRightsOfTheHandle) {
    const auto paths = Paths(kTestInterfaceClass);
    ASSERT_FALSE(paths.empty());
    // Opens the second unit read-only. Writes and the write-access control code are refused with
    // ERROR_ACCESS_DENIED. The failed write sets moved back from 99 to 0, and reads still work.
    HANDLE h = OpenPath(paths[1], GENERIC_READ);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD moved = 99;
    char buffer[4] = {};
    EXPECT_FALSE(WriteFile(h, buffer, 4, &moved, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(moved, 0u);
    EXPECT_FALSE(DeviceIoControl(h, kIoctlWriteOnly, nullptr, 0, nullptr, 0, &moved, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(ReadFile(h, buffer, 4, &moved, nullptr));
    EXPECT_TRUE(CloseHandle(h));
}

TEST_F(Win32DeviceIo, PathsThatNameNoDevice) {
    struct Case {
        const char* path;
        DWORD error;
    };
    // A drive path is reported as ERROR_PATH_NOT_FOUND. A well-formed interface path for an
    // instance that is not present is reported as ERROR_FILE_NOT_FOUND. An empty path is treated
    // like a path that names no device.
    const Case cases[] = {
        {"C:\\QV70\\SONG.WAV", ERROR_PATH_NOT_FOUND},
        {"\\\\?\\USB#VID_0000&PID_0000#9#{5D1A0C3E-8F2B-4C7A-9E61-0B3D2F4A6C81}", ERROR_FILE_NOT_FOUND},
        {"", ERROR_PATH_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(OpenPath(c.path), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), c.error);
    }
    EXPECT_EQ(CreateFileA(nullptr, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// Unplugging unit 0 removes its interface from new sets, so the remaining unit moves up to index 0
// and the old path no longer opens. After the replug the count is back to 2, but the replugged
// unit now comes last.
TEST_F(Win32DeviceIo, UnpluggedUnitLeavesTheSetAndComesBack) {
    const auto before = Paths(kTestInterfaceClass);
    ASSERT_EQ(before.size(), 2u);
    ASSERT_TRUE(qv70::test::UnplugUnit(0));
    const auto during = Paths(kTestInterfaceClass);
    ASSERT_EQ(during.size(), 1u);
    EXPECT_EQ(during[0], before[1]) << "the second unit moved to index 0";
    EXPECT_EQ(OpenPath(before[0]), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    ASSERT_TRUE(qv70::test::ReplugUnit(0));
    EXPECT_EQ(Paths(kTestInterfaceClass).size(), 2u);
}

// The last two rows are the fallbacks. One is another non-error status, expected as ERROR_SUCCESS.
// The other is an error status with no table entry, expected as ERROR_MR_MID_NOT_FOUND.
TEST(NtStatusToWin32, TableAndFallbacks) {
    struct Case {
        std::uint32_t status;
        DWORD error;
    };
    const Case cases[] = {
        {0x00000000, ERROR_SUCCESS},
        {0x00000103, ERROR_IO_PENDING},
        {0x80000011, ERROR_BUSY},
        {0xC0000001, ERROR_GEN_FAILURE},
        {0xC00000A2, ERROR_WRITE_PROTECT},
        {0xC000011F, ERROR_TOO_MANY_OPEN_FILES},
        {0xC0000035, ERROR_ALREADY_EXISTS},
        {0xC0000022, ERROR_ACCESS_DENIED},
        {0xC000007F, ERROR_DISK_FULL},
        {0xC0000011, ERROR_HANDLE_EOF},
        {0xC000000D, ERROR_INVALID_PARAMETER},
        {0xC0000034, ERROR_FILE_NOT_FOUND},
        {0xC00002B6, ERROR_DEVICE_REMOVED},
        {0xC000009A, ERROR_NO_SYSTEM_RESOURCES},
        {0x00000001, ERROR_SUCCESS},
        {0xC0001234, ERROR_MR_MID_NOT_FOUND},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RtlNtStatusToDosError(static_cast<LONG>(c.status)), c.error) << std::hex << c.status;
}

} // namespace

namespace {

// Kept last: it unplugs and replugs a unit, which moves it to the end of the
// arrival order.
TEST_F(Win32DeviceIo, DeviceNotificationsForArrivalAndRemovalOfTheClass) {
    struct Heard {
        DWORD event;
        std::string path;
    };
    std::vector<Heard> heard;
    // Checks every broadcast it receives. dbcc_size must cover exactly the name that is present,
    // including its terminating zero, not the whole structure.
    DeviceChangeRecipient recipient = [&heard](DWORD event,
                                               const DEV_BROADCAST_DEVICEINTERFACE_A& broadcast) {
        EXPECT_EQ(broadcast.dbcc_devicetype, DBT_DEVTYP_DEVICEINTERFACE);
        EXPECT_EQ(std::memcmp(&broadcast.dbcc_classguid, &kTestInterfaceClass, sizeof(GUID)), 0);
        EXPECT_EQ(broadcast.dbcc_size, offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name) +
                                           std::strlen(broadcast.dbcc_name) + 1);
        heard.push_back({event, broadcast.dbcc_name});
    };
    const auto before = Paths(kTestInterfaceClass);
    ASSERT_EQ(before.size(), 2u);

    DEV_BROADCAST_DEVICEINTERFACE_A filter{};
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = kOtherClass;
    // The recipient's address goes where a window handle would go. A filter is registered for the
    // other class as well, to show that none of its events arrive.
    const HDEVNOTIFY other = RegisterDeviceNotificationA(&recipient, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
    ASSERT_NE(other, nullptr);
    filter.dbcc_classguid = kTestInterfaceClass;
    const HDEVNOTIFY handle = RegisterDeviceNotificationA(&recipient, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
    ASSERT_NE(handle, nullptr);

    // heard is checked right after the calls, with no wait. So each notification must be delivered
    // before UnplugUnit or ReplugUnit returns.
    ASSERT_TRUE(qv70::test::UnplugUnit(0));
    ASSERT_TRUE(qv70::test::ReplugUnit(0));
    ASSERT_EQ(heard.size(), 2u) << "one removal and one arrival, none for the other class";
    EXPECT_EQ(heard[0].event, DWORD(DBT_DEVICEREMOVECOMPLETE));
    // The removal reports one of the earlier paths. The arrival reports the path that now
    // enumerates last.
    EXPECT_NE(std::find(before.begin(), before.end(), heard[0].path), before.end());
    EXPECT_EQ(heard[1].event, DWORD(DBT_DEVICEARRIVAL));
    EXPECT_EQ(Paths(kTestInterfaceClass).back(), heard[1].path);

    EXPECT_TRUE(UnregisterDeviceNotification(handle));
    EXPECT_TRUE(UnregisterDeviceNotification(other));
    // Unit 1 is cycled after both registrations have ended, and heard must stay at two entries.
    ASSERT_TRUE(qv70::test::UnplugUnit(1));
    ASSERT_TRUE(qv70::test::ReplugUnit(1));
    EXPECT_EQ(heard.size(), 2u) << "nothing after the registration ended";
}

TEST_F(Win32DeviceIo, DeviceNotificationRefusesOtherFilters) {
    DeviceChangeRecipient recipient = [](DWORD, const DEV_BROADCAST_DEVICEINTERFACE_A&) {};
    DEV_BROADCAST_DEVICEINTERFACE_A filter{};
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = 2; // a volume
    // A volume filter is refused; only device interface filters are accepted.
    EXPECT_EQ(RegisterDeviceNotificationA(&recipient, &filter, DEVICE_NOTIFY_WINDOW_HANDLE), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    // A null recipient or a null filter also gives no registration.
    EXPECT_EQ(RegisterDeviceNotificationA(nullptr, &filter, DEVICE_NOTIFY_WINDOW_HANDLE), nullptr);
    EXPECT_EQ(RegisterDeviceNotificationA(&recipient, nullptr, DEVICE_NOTIFY_WINDOW_HANDLE), nullptr);
    // Unregistering a null handle fails with ERROR_INVALID_HANDLE.
    EXPECT_FALSE(UnregisterDeviceNotification(nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

} // namespace
