// The PnP and I/O managers with a real driver module loaded by path: the PnP
// sequence, device interfaces, user-mode style I/O, unplug with open handles,
// unload, and the verifier's reports about a faulty driver.
#include "io_manager.h"
#include "nt_kernel.h"
#include "pnp_manager.h"
#include "test_wdm_driver.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>

namespace {

// The registered id is upper case. TrivialChild reports it in lower case and still gets the
// driver, so matching ignores case.
const char kHardwareId[] = "TEST\\VID_1234&PID_5678";

// A bus child that completes every internal device control with success and counts the requests
// and unplugs it receives.
struct TrivialChild : BusChild {
    std::atomic<int> unplugged{0};
    std::atomic<int> requests{0};
    std::string HardwareId() const override { return "test\\vid_1234&pid_5678"; }
    NTSTATUS InternalDeviceControl(PDEVICE_OBJECT, PIRP irp) override {
        ++requests;
        irp->IoStatus.Status = STATUS_SUCCESS;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return STATUS_SUCCESS;
    }
    void Unplugged() override { ++unplugged; }
};

class PnpIo : public ::testing::Test {
protected:
    void* module = nullptr;
    std::vector<std::string>* events = nullptr;

    // Loads the test driver, takes the address of its event log, and registers the driver for the
    // test hardware id so plugging a TrivialChild loads it.
    void SetUp() override {
        // Our own reference keeps the module's event log readable after the kernel unloads it.
        module = dlopen(QV70_TEST_WDM_DRIVER, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(module, nullptr) << dlerror();
        // events points into the module's own storage. It stays valid only while this test's
        // dlopen reference is held.
        events = reinterpret_cast<TestDriverEventsFn>(dlsym(module, "TestDriverEvents"))();
        NtRegisterDriverForHardwareId(kHardwareId, QV70_TEST_WDM_DRIVER);
    }
    void TearDown() override {
        // Shutdown runs before dlclose so every test ends with all drivers unloaded, whatever
        // devices or handles it left behind.
        NtShutdownKernel();
        EXPECT_TRUE(NtLoadedDrivers().empty());
        dlclose(module);
    }

    // EXPECT is used rather than ASSERT because gtest ASSERT macros only work in functions
    // returning void.
    std::shared_ptr<TrivialChild> Plug(NtDeviceId* id) {
        auto child = std::make_shared<TrivialChild>();
        EXPECT_EQ(NtPlugDevice(child, id), STATUS_SUCCESS);
        return child;
    }

    std::u16string OnlyInterface() {
        auto links = NtQueryPresentInterfaces(kTestInterfaceClass);
        EXPECT_EQ(links.size(), 1u);
        // On a count other than one the failure is already recorded. An empty link is returned
        // rather than indexing an empty list.
        return links.empty() ? u"" : links[0];
    }

    HANDLE Open(const std::u16string& path, ACCESS_MASK access = GENERIC_READ | GENERIC_WRITE) {
        HANDLE handle = nullptr;
        EXPECT_EQ(NtIoOpen(path, access, &handle), STATUS_SUCCESS);
        return handle;
    }
};

} // namespace

TEST_F(PnpIo, PlugRunsTheArrivalSequenceAndUnplugTheRemoval) {
    NtDeviceId id;
    auto child = Plug(&id);
    EXPECT_EQ(NtQueryDeviceState(id), NtDeviceState::Started);
    // The driver's log for a plug: AddDevice, four PnP minor codes in order, then a system power
    // S0 request.
    EXPECT_EQ(*events,
              (std::vector<std::string>{"ADD", "PNP 0x00", "PNP 0x09", "PNP 0x14", "PNP 0x07", "POWER S0"}));
    EXPECT_EQ(NtLoadedDrivers().size(), 1u);
    ASSERT_EQ(NtUnplugDevice(id), STATUS_SUCCESS);
    // Only the last three entries are compared. Removal ends with two PnP codes and then the
    // module's unload.
    EXPECT_EQ(std::vector<std::string>(events->end() - 3, events->end()),
              (std::vector<std::string>{"PNP 0x17", "PNP 0x02", "UNLOAD"}));
    EXPECT_EQ(child->unplugged, 1);
    EXPECT_TRUE(NtQueryPresentInterfaces(kTestInterfaceClass).empty());
    EXPECT_TRUE(NtLoadedDrivers().empty());
    // Removal leaves no IRP in flight.
    EXPECT_EQ(NtIrpsOutstanding(), 0u);
}

TEST_F(PnpIo, InterfaceListenersHearArrivalAndRemovalWithTheClass) {
    std::vector<std::pair<bool, std::u16string>> heard;
    // The listener filters by class because notifications for other interface classes may also
    // arrive.
    int subscription =
        NtSubscribeInterfaceChange([&](const GUID& cls, bool arrival, const std::u16string& link) {
            if (cls == kTestInterfaceClass)
                heard.emplace_back(arrival, link);
        });
    NtDeviceId id;
    Plug(&id);
    std::u16string link = OnlyInterface();
    NtUnplugDevice(id);
    // Arrival and removal each notify once, with the same symbolic link.
    NtUnsubscribeInterfaceChange(subscription);
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[0], std::make_pair(true, link));
    EXPECT_EQ(heard[1], std::make_pair(false, link));
}

// Two devices share one loaded driver. It unloads only when the last device using it is removed.
TEST_F(PnpIo, InterfacesAreListedInArrivalOrderAndTheDriverLoadsOnce) {
    NtDeviceId first, second;
    Plug(&first);
    Plug(&second);
    auto links = NtQueryPresentInterfaces(kTestInterfaceClass);
    ASSERT_EQ(links.size(), 2u);
    EXPECT_EQ(NtInterfaceDevice(links[0]), NtPhysicalDeviceObject(first));
    EXPECT_EQ(NtInterfaceDevice(links[1]), NtPhysicalDeviceObject(second));
    EXPECT_EQ(NtLoadedDrivers().size(), 1u);
    NtUnplugDevice(first);
    EXPECT_EQ(NtLoadedDrivers().size(), 1u);
    EXPECT_EQ(NtQueryPresentInterfaces(kTestInterfaceClass).size(), 1u);
    NtUnplugDevice(second);
    EXPECT_TRUE(NtLoadedDrivers().empty());
}

TEST_F(PnpIo, OpenWithAFileNameAndTheUserModePathForm) {
    NtDeviceId id;
    Plug(&id);
    std::u16string link = OnlyInterface();
    std::u16string userPath = u"\\\\?\\" + link.substr(4) + u"\\QV70.CSV";
    HANDLE handle = Open(userPath);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(NtIoOpenHandles(), 1u);
    NtIoClose(handle);
    EXPECT_EQ(NtIoOpenHandles(), 0u);
    // Closing a handle sends cleanup to the driver before close.
    EXPECT_EQ(std::vector<std::string>(events->end() - 3, events->end()),
              (std::vector<std::string>{"CREATE \\QV70.CSV", "CLEANUP", "CLOSE \\QV70.CSV"}));
    HANDLE none = nullptr;
    // A path that matches no interface link is not found.
    EXPECT_EQ(NtIoOpen(link + u"x", GENERIC_READ, &none), STATUS_OBJECT_NAME_NOT_FOUND);
}

TEST_F(PnpIo, ControlReadAndWriteMoveTheCallersBytes) {
    NtDeviceId id;
    Plug(&id);
    HANDLE handle = Open(OnlyInterface());
    // Only the 5 characters are sent, not the terminator. The zeroed output buffer supplies the
    // terminator EXPECT_STREQ needs.
    const char input[] = "hello";
    char output[16] = {};
    ULONG returned = 0;
    EXPECT_EQ(NtIoControl(handle, IOCTL_TEST_ECHO, input, 5, output, sizeof output, &returned),
              STATUS_SUCCESS);
    EXPECT_EQ(returned, 5u);
    EXPECT_STREQ(output, "hello");
    char direct[4] = {};
    // The direct-out request gets a 4-byte output buffer, so only the first 4 echoed bytes arrive.
    EXPECT_EQ(NtIoControl(handle, IOCTL_TEST_OUT_DIRECT, input, 5, direct, 4, &returned), STATUS_SUCCESS);
    EXPECT_EQ(std::string(direct, 4), "hell");
    char data[100] = {};
    EXPECT_EQ(NtIoRead(handle, data, 100, &returned), STATUS_SUCCESS);
    EXPECT_EQ(returned, 100u);
    // The read returns all 100 bytes, and the last byte is set to 'R'.
    EXPECT_EQ(data[99], 'R');
    EXPECT_EQ(NtIoWrite(handle, data, 64, &returned), STATUS_SUCCESS);
    EXPECT_EQ(returned, 64u);
    EXPECT_EQ(NtIoControl(handle, IOCTL_TEST_URB, nullptr, 0, nullptr, 0, &returned), STATUS_SUCCESS);
    NtIoClose(handle);
}

TEST_F(PnpIo, AccessIsCheckedAgainstTheHandle) {
    NtDeviceId id;
    Plug(&id);
    // A handle opened for read only.
    HANDLE handle = Open(OnlyInterface(), GENERIC_READ);
    ULONG returned;
    char data[4];
    // Both the write and the write-only control code are refused against the handle's access
    // before they succeed. A read on the same handle still works.
    EXPECT_EQ(NtIoWrite(handle, data, 4, &returned), STATUS_ACCESS_DENIED);
    EXPECT_EQ(NtIoControl(handle, IOCTL_TEST_WRITE_ONLY, nullptr, 0, nullptr, 0, &returned),
              STATUS_ACCESS_DENIED);
    EXPECT_EQ(NtIoRead(handle, data, 4, &returned), STATUS_SUCCESS);
    NtIoClose(handle);
    // After close the handle is gone, so closing it again is an invalid handle.
    EXPECT_EQ(NtIoClose(handle), STATUS_INVALID_HANDLE);
}

TEST_F(PnpIo, PendingRequestIsCancelledThroughItsCancelRoutine) {
    NtDeviceId id;
    Plug(&id);
    HANDLE handle = Open(OnlyInterface());
    NtIoRequest* request;
    // The driver pends this request, so Begin returns STATUS_PENDING with a request that stays not
    // done until it is cancelled.
    EXPECT_EQ(NtIoControlBegin(handle, IOCTL_TEST_PEND, nullptr, 0, nullptr, 0, &request), STATUS_PENDING);
    EXPECT_FALSE(NtIoRequestDone(request));
    EXPECT_TRUE(NtIoRequestCancel(request));
    // Cancelling runs the driver's cancel routine, and the request ends with STATUS_CANCELLED.
    EXPECT_EQ(NtIoRequestEnd(request, nullptr), STATUS_CANCELLED);
    NtIoClose(handle);
}

TEST_F(PnpIo, UnplugWithAnOpenHandleRemovesWhenItCloses) {
    NtDeviceId id;
    Plug(&id);
    HANDLE handle = Open(OnlyInterface());
    // An open handle holds the device. Unplug returns STATUS_PENDING after the surprise removal
    // step, which takes the interface away at once.
    EXPECT_EQ(NtUnplugDevice(id), STATUS_PENDING);
    EXPECT_EQ(NtQueryDeviceState(id), NtDeviceState::SurpriseRemoved);
    EXPECT_TRUE(NtQueryPresentInterfaces(kTestInterfaceClass).empty());
    EXPECT_EQ(events->back(), "PNP 0x17");
    // The last close completes the removal, and the driver unloads.
    NtIoClose(handle);
    EXPECT_EQ(NtQueryDeviceState(id), NtDeviceState::Removed);
    EXPECT_EQ(events->back(), "UNLOAD");
}

TEST_F(PnpIo, EjectIsVetoedWhileAHandleIsOpen) {
    NtDeviceId id;
    auto child = Plug(&id);
    HANDLE handle = Open(OnlyInterface());
    // An eject is vetoed with STATUS_DEVICE_BUSY while a handle is open. Once the handle closes,
    // the eject runs its PnP sequence and unloads.
    EXPECT_EQ(NtEjectDevice(id), STATUS_DEVICE_BUSY);
    NtIoClose(handle);
    EXPECT_EQ(NtEjectDevice(id), STATUS_SUCCESS);
    EXPECT_EQ(std::vector<std::string>(events->end() - 3, events->end()),
              (std::vector<std::string>{"PNP 0x01", "PNP 0x02", "UNLOAD"}));
}

TEST_F(PnpIo, RebalanceStopsAndStartsAgain) {
    NtDeviceId id;
    Plug(&id);
    // The log is cleared so indexes 0 to 2 hold only the rebalance's stop and start codes.
    events->clear();
    EXPECT_EQ(NtRebalanceDevice(id), STATUS_SUCCESS);
    EXPECT_EQ(NtQueryDeviceState(id), NtDeviceState::Started);
    EXPECT_EQ(events->at(0), "PNP 0x05");
    EXPECT_EQ(events->at(1), "PNP 0x04");
    EXPECT_EQ(events->at(2), "PNP 0x00");
}

TEST_F(PnpIo, SystemPowerQueryThenSet) {
    NtDeviceId id;
    Plug(&id);
    events->clear();
    // A system power change is first queried and then set, both for S3.
    EXPECT_EQ(NtRequestSystemPowerState(PowerSystemSleeping3), STATUS_SUCCESS);
    EXPECT_EQ(*events, (std::vector<std::string>{"QUERY S3", "POWER S3"}));
}

TEST_F(PnpIo, ShutdownClosesHandlesRemovesDevicesAndUnloads) {
    NtDeviceId id;
    Plug(&id);
    // The handle is left open on purpose so shutdown must close it.
    Open(OnlyInterface());
    NtShutdownKernel();
    EXPECT_EQ(NtIoOpenHandles(), 0u);
    EXPECT_EQ(NtQueryDeviceState(id), NtDeviceState::Removed);
    EXPECT_EQ(events->back(), "UNLOAD");
}

TEST_F(PnpIo, UnknownHardwareIdLeavesTheDeviceWithoutDriver) {
    struct Stranger : TrivialChild {
        std::string HardwareId() const override { return "TEST\\VID_FFFF&PID_FFFF"; }
    };
    NtDeviceId id;
    // No driver is registered for this id, so the device stays NotStarted, and it can still be
    // unplugged.
    EXPECT_EQ(NtPlugDevice(std::make_shared<Stranger>(), &id), STATUS_NOT_FOUND);
    EXPECT_EQ(NtQueryDeviceState(id), NtDeviceState::NotStarted);
    EXPECT_EQ(NtUnplugDevice(id), STATUS_SUCCESS);
}

TEST_F(PnpIo, MissingModuleIsRefused) {
    struct Other : TrivialChild {
        std::string HardwareId() const override { return "TEST\\MISSING"; }
    };
    // The id is registered to a path with no module, so plugging fails when the driver load fails.
    NtRegisterDriverForHardwareId("TEST\\MISSING", "/nonexistent/driver.so");
    NtDeviceId id;
    EXPECT_EQ(NtPlugDevice(std::make_shared<Other>(), &id), STATUS_DLL_NOT_FOUND);
}

TEST_F(PnpIo, VerifierReportsTheFaultsOfABadDriver) {
    struct Case {
        ULONG code;
        VerifierRule rule;
    };
    const Case cases[] = {
        {IOCTL_TEST_FORGET, VerifierRule::IrpNeverCompleted},
        {IOCTL_TEST_COMPLETE_TWICE, VerifierRule::IrpCompletedTwice},
        {IOCTL_TEST_LEAK_POOL, VerifierRule::PoolLeak},
    };
    // Each case plugs its own device and unplugs it. The last unplug unloads the driver, and that
    // is where a leaked block is found.
    for (const Case& c : cases) {
        NtVerifierCapture capture;
        NtDeviceId id;
        Plug(&id);
        HANDLE handle = Open(OnlyInterface());
        ULONG returned;
        NtIoControl(handle, c.code, nullptr, 0, nullptr, 0, &returned);
        NtIoClose(handle);
        NtUnplugDevice(id);
        // Each faulty control code must produce exactly one finding of its rule within its own
        // capture.
        EXPECT_EQ(capture.Count(c.rule), 1u) << std::hex << c.code;
    }
}

// There is no fixture here, so the block registers the driver itself. Without a capture, the leak
// found at unload aborts with a message naming the driver.
TEST(PnpIoDeathTest, LeakAtUnloadAbortsWithoutAHook) {
    EXPECT_DEATH(
        {
            NtRegisterDriverForHardwareId(kHardwareId, QV70_TEST_WDM_DRIVER);
            NtDeviceId id;
            NtPlugDevice(std::make_shared<TrivialChild>(), &id);
            HANDLE handle;
            NtIoOpen(NtQueryPresentInterfaces(kTestInterfaceClass).at(0), GENERIC_READ, &handle);
            ULONG returned;
            NtIoControl(handle, IOCTL_TEST_LEAK_POOL, nullptr, 0, nullptr, 0, &returned);
            NtIoClose(handle);
            NtUnplugDevice(id);
        },
        "QV70 verifier: pool leaked at unload: test_wdm_driver left block");
}
