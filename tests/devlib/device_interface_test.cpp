// The binary contract of IQv70UsbDevice (slot order) and the counting
// templates the manager's and the library's objects are made of.
#include "iqv70usbdevice.h"
#include "rcobject.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

namespace {

// Under the Itanium C++ ABI a pointer to a virtual member function holds
// 1 + the byte offset of its slot in the virtual table.
template <class F>
std::size_t SlotOf(F member) {
    // The two words of an Itanium member-function pointer: a function pointer or virtual-table
    // offset, then the `this` adjustment.
    struct Rep {
        std::uintptr_t ptr;
        std::ptrdiff_t adj;
    };
    // Guards the memcpy below: the pointer type must be exactly these two words.
    static_assert(sizeof(F) == sizeof(Rep));
    Rep rep;
    std::memcpy(&rep, &member, sizeof rep);
    EXPECT_EQ(rep.ptr & 1, 1u) << "not a virtual function";
    // For example, on a 64-bit build the slot at byte offset 24 is stored as 25, and (25 - 1) / 8
    // gives slot 3.
    return (rep.ptr - 1) / sizeof(void*);
}

TEST(IQv70UsbDevice, SlotsAreInTheFixedOrder) {
    using I = IQv70UsbDevice;
    const std::size_t slots[] = {
        SlotOf(&I::QueryInterface),
        SlotOf(&I::AddRef),
        SlotOf(&I::Release),
        SlotOf(&I::Open),
        SlotOf(&I::Close),
        SlotOf(&I::SendCommand),
        SlotOf(&I::SetMode),
        SlotOf(&I::GetStatus),
        SlotOf(&I::GetMediaId),
        SlotOf(&I::GetSlotEntry),
        SlotOf(&I::GetFreeSpace),
        SlotOf(&I::OpenFileForRead),
        SlotOf(&I::OpenFileForWrite),
        SlotOf(&I::CloseFile),
        SlotOf(&I::ReadFileData),
        SlotOf(&I::WriteFileData),
        SlotOf(&I::EndWrite),
        SlotOf(&I::GetFileSize),
        SlotOf(&I::DeleteFile),
        SlotOf(&I::SelectPlayFile),
        SlotOf(&I::StartFormat),
        SlotOf(&I::ReadPage),
        SlotOf(&I::WritePage),
        SlotOf(&I::EraseBlock),
    };
    // Slot i must hold operation i, so the order of the list above is the contract being checked.
    for (std::size_t i = 0; i < std::size(slots); ++i)
        EXPECT_EQ(slots[i], i) << "operation number " << i;
    static_assert(std::has_virtual_destructor_v<IQv70UsbDevice>, "slot 24 is the destructor");
}

// A minimal object of the interface whose destruction is observable.
class Probe : public RCObjectRootEx<RCObjectMultiThreadModel>, public IQv70UsbDevice {
public:
    explicit Probe(int* destroyed = nullptr) : m_destroyed(destroyed) {}
    ~Probe() override {
        if (m_destroyed)
            ++*m_destroyed;
    }
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    bool Open(DWORD) override { return true; }
    bool Close() override { return true; }
    bool SendCommand(WORD, WORD*) override { return false; }
    bool SetMode(WORD) override { return false; }
    WORD GetStatus() override { return kQv70StatusFailed; }
    bool GetMediaId(BYTE*) override { return false; }
    DWORD GetSlotEntry(WORD, BYTE*) override { return 0; }
    bool GetFreeSpace(DWORD*) override { return false; }
    DWORD OpenFileForRead(DWORD, LPCSTR) override { return 0; }
    DWORD OpenFileForWrite(DWORD, LPCSTR) override { return 0; }
    bool CloseFile() override { return true; }
    bool ReadFileData(void*, DWORD) override { return false; }
    DWORD WriteFileData(const void*, DWORD) override { return 0; }
    DWORD EndWrite(DWORD*) override { return 0; }
    bool GetFileSize(DWORD*) override { return false; }
    DWORD DeleteFile(LPCSTR) override { return 0; }
    bool SelectPlayFile(LPCSTR) override { return false; }
    DWORD StartFormat() override { return 0; }
    bool ReadPage(DWORD, BYTE*) override { return false; }
    bool WritePage(DWORD, const BYTE*, WORD*) override { return false; }
    bool EraseBlock(DWORD, WORD*) override { return false; }

private:
    // Optional counter of destructions. Null means destruction is not tracked.
    int* m_destroyed;
};

// The count starts at 0, so the first AddRef returns 1. Only the Release that brings the count to
// 0 destroys the object.
TEST(RCObject2, DeletesItselfAtTheLastRelease) {
    int destroyed = 0;
    IQv70UsbDevice* device = new RCObject2<Probe>(&destroyed);
    EXPECT_EQ(device->AddRef(), 1u);
    EXPECT_EQ(device->AddRef(), 2u);
    EXPECT_EQ(device->Release(), 1u);
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(device->Release(), 0u);
    EXPECT_EQ(destroyed, 1);
}

// The counter can reach 0 and climb again while the object stays usable. Destruction happens only
// when the object goes out of scope.
TEST(RCObject2WithoutDeleting, CountsButNeverDeletes) {
    int destroyed = 0;
    {
        RCObject2WithoutDeleting<Probe, NullStruct> device(&destroyed);
        EXPECT_EQ(device.RefCount(), 0);
        EXPECT_EQ(device.AddRef(), 1u);
        EXPECT_EQ(device.Release(), 0u);
        EXPECT_EQ(destroyed, 0);
        EXPECT_TRUE(device.Open(0)); // still usable after count 0
        EXPECT_EQ(device.AddRef(), 1u);
    }
    EXPECT_EQ(destroyed, 1); // by leaving its scope only
}

// Each iteration leaves a net +1, so 4 threads × 20000 give exactly 80000. Any lost update from a
// non-atomic count would leave fewer.
TEST(RCObjectMultiThreadModel, CountsFromManyThreadsWithoutLoss) {
    RCObject2WithoutDeleting<Probe> device;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                device.AddRef();
                device.AddRef();
                device.Release();
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(device.RefCount(), 4 * 20000);
}

// Where long is 8 bytes, the 4-byte size checks confirm that ULONG, LONG and DWORD are fixed
// 32-bit types, as the binary interface needs.
TEST(ComBase, ResultValues) {
    EXPECT_TRUE(SUCCEEDED(S_OK));
    EXPECT_TRUE(FAILED(E_NOINTERFACE));
    EXPECT_EQ(static_cast<std::uint32_t>(E_NOINTERFACE), 0x80004002u);
    static_assert(sizeof(GUID) == 16);
    static_assert(sizeof(ULONG) == 4 && sizeof(LONG) == 4 && sizeof(DWORD) == 4);
}

} // namespace
