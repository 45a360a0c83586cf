// A device class built on the framework, loaded by path and driven through
// the stand-in I/O manager: the PnP states, completion on every path, the
// start-I/O queue, cancellation and its races, the worker, power, leaks.
#include "device_interface.h"
#include "fw_test_device.h"
#include "io_manager.h"
#include "nt_kernel.h"
#include "pnp_manager.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <future>
#include <memory>
#include <thread>

namespace {

// Both the Child's hardware id and the registration in SetUp use this value, so plugging a Child
// loads the test device module.
const char kHardwareId[] = "TEST\\FRAMEWORK";

// Bus child that completes every internal device control at once with STATUS_NOT_SUPPORTED, so the
// device never gets a successful answer from below.
struct Child : BusChild {
    std::string HardwareId() const override { return kHardwareId; }
    NTSTATUS InternalDeviceControl(PDEVICE_OBJECT, PIRP irp) override {
        irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return STATUS_NOT_SUPPORTED;
    }
};

class FrameworkDevice : public ::testing::Test {
protected:
    void* module = nullptr;
    FwTestState* state = nullptr;
    NtDeviceId id = 0;

    // Loads the module only to reach its state through FwTestStateOf. It clears events and traces
    // because the state belongs to the module, not to the test.
    void SetUp() override {
        module = dlopen(QV70_FW_TEST_DEVICE, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(module, nullptr) << dlerror();
        state = reinterpret_cast<FwTestStateFn>(dlsym(module, "FwTestStateOf"))();
        state->events.clear();
        state->traces.clear();
        NtRegisterDriverForHardwareId(kHardwareId, QV70_FW_TEST_DEVICE);
    }
    // Shuts the kernel down before dropping this reference, so the driver is unloaded while the
    // module is still mapped.
    void TearDown() override {
        NtShutdownKernel();
        dlclose(module);
    }

    void Plug() { ASSERT_EQ(NtPlugDevice(std::make_shared<Child>(), &id), STATUS_SUCCESS); }

    // Expects exactly one interface link, that of the one plugged device.
    HANDLE Open() {
        HANDLE handle = nullptr;
        auto links = NtQueryPresentInterfaces(kFwTestInterface);
        EXPECT_EQ(links.size(), 1u);
        EXPECT_EQ(NtIoOpen(links.at(0), GENERIC_READ | GENERIC_WRITE, &handle), STATUS_SUCCESS);
        return handle;
    }

    // Sends number as a 4-byte input buffer with no output.
    NTSTATUS Control(HANDLE handle, ULONG code, ULONG number = 0) {
        ULONG returned;
        return NtIoControl(handle, code, &number, sizeof number, nullptr, 0, &returned);
    }

    NtIoRequest* Queue(HANDLE handle, ULONG number) {
        NtIoRequest* request = nullptr;
        // The input buffers must outlive the pended request, hence static storage. Slot number %
        // 64 lets up to 64 queued requests keep distinct values; number 65 would reuse slot 1.
        static thread_local ULONG inputs[64];
        inputs[number % 64] = number;
        EXPECT_EQ(NtIoControlBegin(handle, IOCTL_FW_QUEUE, &inputs[number % 64], sizeof(ULONG), nullptr, 0,
                                   &request),
                  STATUS_PENDING);
        return request;
    }

    // Copies under the state's spin lock, since the driver appends events from its own contexts.
    std::vector<std::string> Events() {
        KIRQL old;
        KeAcquireSpinLock(&state->lock, &old);
        auto copy = state->events;
        KeReleaseSpinLock(&state->lock, old);
        return copy;
    }

    bool Traced(const std::string& part) {
        return std::any_of(state->traces.begin(), state->traces.end(),
                           [&](const std::string& line) { return line.find(part) != std::string::npos; });
    }

    // The function device is the top of the stack attached over the physical device object of id.
    PDEVICE_OBJECT Fdo() { return IoGetAttachedDevice(NtPhysicalDeviceObject(id)); }
};

} // namespace

// The device enables its interface at AddDevice, but nobody can find it (and so send a create to a
// device that cannot serve it) until the start has completed.
TEST_F(FrameworkDevice, TheInterfaceArrivesOnceTheDeviceHasStarted) {
    std::vector<std::u16string> arrivals;
    int subscription =
        NtSubscribeInterfaceChange([&](const GUID& interfaceClass, bool arrival, const std::u16string& link) {
            if (arrival && interfaceClass == kFwTestInterface)
                arrivals.push_back(link);
        });
    // The device has gone through AddDevice, which enables the interface, but it has not started.
    ASSERT_EQ(NtPlugDeviceWithoutStart(std::make_shared<Child>(), &id), STATUS_SUCCESS);
    EXPECT_TRUE(NtQueryPresentInterfaces(kFwTestInterface).empty());
    EXPECT_TRUE(arrivals.empty());
    ASSERT_EQ(NtStartDevice(id), STATUS_SUCCESS);
    NtUnsubscribeInterfaceChange(subscription);
    auto links = NtQueryPresentInterfaces(kFwTestInterface);
    ASSERT_EQ(links.size(), 1u);
    // Exactly one arrival was reported during the start, for the same link that is now present.
    EXPECT_EQ(arrivals, links);
    HANDLE handle;
    ASSERT_EQ(NtIoOpen(links[0], GENERIC_READ, &handle), STATUS_SUCCESS);
    EXPECT_EQ(NtIoClose(handle), STATUS_SUCCESS);
}

TEST_F(FrameworkDevice, EchoAndUnknownCodes) {
    Plug();
    HANDLE handle = Open();
    char in[8] = "abcdefg", out[8] = {};
    ULONG returned;
    // All eight bytes come back, including the terminator, so out compares as a string.
    EXPECT_EQ(NtIoControl(handle, IOCTL_FW_ECHO, in, 8, out, 8, &returned), STATUS_SUCCESS);
    EXPECT_EQ(returned, 8u);
    EXPECT_STREQ(out, "abcdefg");
    // A code the device does not know fails with STATUS_UNSUCCESSFUL.
    EXPECT_EQ(Control(handle, IOCTL_FW_UNKNOWN), STATUS_UNSUCCESSFUL);
    NtIoClose(handle);
}

TEST_F(FrameworkDevice, StartIoRunsInOrderAndCompletingTheCurrentStartsTheNext) {
    Plug();
    HANDLE handle = Open();
    NtIoRequest* a = Queue(handle, 1);
    NtIoRequest* b = Queue(handle, 2);
    NtIoRequest* c = Queue(handle, 3);
    // Only the first packet is started; 2 and 3 wait in the start-I/O queue.
    EXPECT_EQ(Events(), std::vector<std::string>{"STARTIO 1"});
    // Finishing the current packet completes a and starts the next queued packet in the same step.
    EXPECT_EQ(Control(handle, IOCTL_FW_FINISH_CURRENT), STATUS_SUCCESS);
    EXPECT_EQ(NtIoRequestEnd(a, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(Events(), (std::vector<std::string>{"STARTIO 1", "STARTIO 2"}));
    Control(handle, IOCTL_FW_FINISH_CURRENT);
    Control(handle, IOCTL_FW_FINISH_CURRENT);
    EXPECT_EQ(NtIoRequestEnd(b, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(NtIoRequestEnd(c, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(Events(), (std::vector<std::string>{"STARTIO 1", "STARTIO 2", "STARTIO 3"}));
    NtIoClose(handle);
}

TEST_F(FrameworkDevice, CancellingAQueuedPacketCompletesItCancellingTheCurrentDoesNothing) {
    Plug();
    HANDLE handle = Open();
    NtIoRequest* current = Queue(handle, 1);
    NtIoRequest* waiting = Queue(handle, 2);
    EXPECT_TRUE(NtIoRequestCancel(waiting));
    EXPECT_EQ(NtIoRequestEnd(waiting, nullptr), STATUS_CANCELLED);
    // The cancel is accepted, but a packet already in start I/O is not completed; it ends only
    // when it is finished.
    EXPECT_TRUE(NtIoRequestCancel(current));
    EXPECT_FALSE(NtIoRequestDone(current));
    EXPECT_TRUE(Traced("is requested to cancel, but already processing"));
    Control(handle, IOCTL_FW_FINISH_CURRENT);
    EXPECT_EQ(NtIoRequestEnd(current, nullptr), STATUS_SUCCESS);
    // Packet 2 was removed from the queue by its cancel, so it never got a STARTIO.
    EXPECT_EQ(Events(), (std::vector<std::string>{"STARTIO 1", "CANCEL 2"}));
    NtIoClose(handle);
}

TEST_F(FrameworkDevice, CleanupFlushesQueuedPacketsAsCancelled) {
    Plug();
    HANDLE handle = Open();
    NtIoRequest* current = Queue(handle, 1);
    NtIoRequest* waiting = Queue(handle, 2);
    NtIoClose(handle); // CLEANUP now; CLOSE once the requests have ended
    EXPECT_EQ(NtIoRequestEnd(waiting, nullptr), STATUS_CANCELLED);
    // A second handle is needed to send the finish, because the first one is closed.
    HANDLE other = Open();
    Control(other, IOCTL_FW_FINISH_CURRENT);
    EXPECT_EQ(NtIoRequestEnd(current, nullptr), STATUS_SUCCESS);
    NtIoClose(other);
}

TEST_F(FrameworkDevice, PendedRequestIsCancelledOrFinishedExactlyOnceUnderRaces) {
    Plug();
    HANDLE handle = Open();
    int cancelled = 0, finished = 0;
    // Each round races a cancel on another thread against finishing the pended request; exactly
    // one of them may complete it.
    for (int round = 0; round < 300; ++round) {
        NtIoRequest* pended;
        ASSERT_EQ(NtIoControlBegin(handle, IOCTL_FW_PEND, nullptr, 0, nullptr, 0, &pended), STATUS_PENDING);
        std::thread canceller([&] { NtIoRequestCancel(pended); });
        NTSTATUS finish = Control(handle, IOCTL_FW_FINISH_PENDED);
        canceller.join();
        NTSTATUS status = NtIoRequestEnd(pended, nullptr);
        // If the cancel won, the finish found nothing to complete. Otherwise, both the request and
        // the finish succeed.
        if (status == STATUS_CANCELLED) {
            ++cancelled;
            EXPECT_EQ(finish, STATUS_NOT_FOUND);
        } else {
            ++finished;
            EXPECT_EQ(status, STATUS_SUCCESS);
            EXPECT_EQ(finish, STATUS_SUCCESS);
        }
    }
    EXPECT_EQ(cancelled + finished, 300);
    NtIoClose(handle);
    // After 300 races no IRP is left uncompleted.
    EXPECT_EQ(NtIrpsOutstanding(), 0u);
}

TEST_F(FrameworkDevice, WorkerRunsQueuedRoutinesInOrderAtPassiveLevel) {
    Plug();
    HANDLE handle = Open();
    EXPECT_EQ(Control(handle, IOCTL_FW_WORKER_ORDER), STATUS_SUCCESS);
    // "at 0" is the IRQL each routine ran at, in the order they were queued.
    EXPECT_EQ(Events(), (std::vector<std::string>{"WORK A at 0", "WORK B at 0"}));
    NtIoClose(handle);
}

TEST_F(FrameworkDevice, SystemSleepPowersTheDeviceDownAndWorkingPowersItUp) {
    Plug();
    EXPECT_EQ(NtRecordedDevicePowerState(Fdo()), PowerDeviceD0);
    EXPECT_EQ(NtSetSystemPowerState(PowerSystemSleeping3), STATUS_SUCCESS);
    EXPECT_EQ(NtRecordedDevicePowerState(Fdo()), PowerDeviceD3);
    EXPECT_EQ(NtSetSystemPowerState(PowerSystemWorking), STATUS_SUCCESS);
    EXPECT_EQ(NtRecordedDevicePowerState(Fdo()), PowerDeviceD0);
    // Only the two set-power changes are logged, D3 on sleep and D0 on wake.
    EXPECT_EQ(Events(), (std::vector<std::string>{"D3", "D0"}));
    EXPECT_EQ(NtIrpsOutstanding(), 0u);
}

// Whatever allocation fails on the way, each power IRP still completes (the power manager would wait
// for it for ever) and the next one gets through.
TEST_F(FrameworkDevice, APowerChangeWithoutMemoryStillCompletesAndTheNextOneSucceeds) {
    Plug();
    struct Change {
        SYSTEM_POWER_STATE from, to;
        DEVICE_POWER_STATE device;
    };
    for (const Change& c : {Change{PowerSystemWorking, PowerSystemSleeping3, PowerDeviceD3},
                            Change{PowerSystemSleeping3, PowerSystemWorking, PowerDeviceD0}}) {
        // Fails the nth pool allocation, n from 1 to 6, during each of the two transitions.
        for (unsigned n = 1; n <= 6; ++n) {
            // c.to - 1 turns the enum into the S number: PowerSystemSleeping3 gives S3 and
            // PowerSystemWorking gives S0.
            SCOPED_TRACE("to S" + std::to_string(c.to - 1) + ", allocation " + std::to_string(n) + " fails");
            // Each round starts from the source state, so every transition is tried from the same
            // point.
            ASSERT_EQ(NtSetSystemPowerState(c.from), STATUS_SUCCESS);
            NtPoolFailAllocation(n);
            auto done = std::make_shared<std::promise<NTSTATUS>>();
            // Runs on a detached thread with a shared promise, so a transition that never
            // completes fails the test after 20 seconds instead of hanging it.
            std::thread([done, to = c.to] { done->set_value(NtSetSystemPowerState(to)); }).detach();
            auto result = done->get_future();
            ASSERT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready)
                << "never completed";
            NtPoolFailAllocation(0);
            // A transition that failed is retried with allocations working again and must then
            // succeed, which shows the failure left nothing stuck.
            if (result.get() != STATUS_SUCCESS) {
                ASSERT_EQ(NtSetSystemPowerState(c.to), STATUS_SUCCESS);
            }
            EXPECT_EQ(NtRecordedDevicePowerState(Fdo()), c.device);
        }
    }
    EXPECT_EQ(NtIrpsOutstanding(), 0u);
}

TEST_F(FrameworkDevice, QueryPowerLeavesTheRecordedStateUnchanged) {
    Plug();
    ASSERT_EQ(NtRequestSystemPowerState(PowerSystemSleeping3), STATUS_SUCCESS); // query, then set
    EXPECT_EQ(Events(), std::vector<std::string>{"D3"}) << "only the set changed the device";
}

TEST_F(FrameworkDevice, UnspecifiedSleepStateUsesTheNextMorePoweredDefinedState) {
    Plug();
    // The bus leaves S1 unspecified: the device takes S0's D0 and stays up.
    EXPECT_EQ(NtSetSystemPowerState(PowerSystemSleeping1), STATUS_SUCCESS);
    EXPECT_EQ(NtRecordedDevicePowerState(Fdo()), PowerDeviceD0);
    EXPECT_TRUE(Events().empty());
}

TEST_F(FrameworkDevice, SurpriseRemovalDrainsEveryRequestAndRemovalFollowsTheLastClose) {
    Plug();
    HANDLE handle = Open();
    NtIoRequest* current = Queue(handle, 1);
    NtIoRequest* waiting = Queue(handle, 2);
    // The open handle keeps the removal pending.
    EXPECT_EQ(NtUnplugDevice(id), STATUS_PENDING);
    EXPECT_EQ(NtIoRequestEnd(waiting, nullptr), STATUS_CANCELLED);
    // The packet in start I/O is failed with STATUS_NO_SUCH_DEVICE, while the queued one is
    // cancelled.
    EXPECT_EQ(NtIoRequestEnd(current, nullptr), STATUS_NO_SUCH_DEVICE);
    // After the surprise removal, new requests on the still-open handle fail as not ready.
    EXPECT_EQ(Control(handle, IOCTL_FW_ECHO), STATUS_DEVICE_NOT_READY);
    // The last close lets the removal finish, which unloads the driver and removes its interface.
    NtIoClose(handle);
    EXPECT_EQ(NtQueryDeviceState(id), NtDeviceState::Removed);
    EXPECT_TRUE(NtLoadedDrivers().empty());
    EXPECT_TRUE(NtQueryPresentInterfaces(kFwTestInterface).empty());
}

TEST_F(FrameworkDevice, LeakIsReportedByTheTracerAndFreedAtUnload) {
    Plug();
    HANDLE handle = Open();
    Control(handle, IOCTL_FW_LEAK_TRACED);
    NtIoClose(handle);
    // The capture starts after the close, so it counts only what the unplug and unload report.
    NtVerifierCapture capture;
    NtUnplugDevice(id);
    // The tracer names the allocating file and line.
    EXPECT_TRUE(Traced("Memory leaks : [fw_test_device.cpp / line 4242]"));
    EXPECT_EQ(capture.Count(VerifierRule::PoolLeak), 0u) << "the tracer freed it";
}

TEST_F(FrameworkDevice, LeakPastTheTracerIsReportedByTheVerifier) {
    Plug();
    HANDLE handle = Open();
    Control(handle, IOCTL_FW_LEAK_POOL);
    NtIoClose(handle);
    NtVerifierCapture capture;
    NtUnplugDevice(id);
    // Memory allocated without the tracer is freed by no one at unload, so the verifier reports
    // exactly one pool leak.
    EXPECT_EQ(capture.Count(VerifierRule::PoolLeak), 1u);
}

TEST_F(FrameworkDevice, UnloadLeavesNoThreadNoDeviceAndNoPool) {
    // The capture covers the whole device lifetime, from plug to unload.
    NtVerifierCapture capture;
    Plug();
    NtUnplugDevice(id);
    EXPECT_TRUE(capture.Faults().empty());
    // Every system thread the device started has ended by the time the unplug returns.
    EXPECT_EQ(NtSystemThreadsRunning(), 0);
}
