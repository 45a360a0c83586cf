// The inert object and the parts of the library load that need no library.
#include "device_library.h"
#include "dummy_device.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

namespace qv70 {
namespace {

// Every out parameter starts from a known pattern (0xAB bytes, 0x5A5A, 0x12345678, `object`
// pointing at `word`), so the checks at the end can show that no operation of the inert object
// wrote through any of them.
TEST(DummyDevice, FailsEveryOperationAndTouchesNoOutParameter) {
    IQv70UsbDevice& d = TheDummyDevice();
    // One buffer serves every byte-pointer argument below; its bytes are all checked after the
    // calls.
    BYTE bytes[530];
    std::memset(bytes, 0xAB, sizeof bytes);
    WORD word = 0x5A5A;
    DWORD dword = 0x12345678;
    void* object = &word;
    char buffer[4] = {1, 2, 3, 4};

    // The refusal must leave `object` as it was, not clear it to null.
    EXPECT_EQ(d.QueryInterface(IID{}, &object), E_NOINTERFACE);
    EXPECT_EQ(object, &word);
    const bool boolResults[] = {
        d.Open(0),
        d.Close(),
        d.SendCommand(1, &word),
        d.SetMode(1),
        d.GetMediaId(bytes),
        d.GetFreeSpace(&dword),
        d.CloseFile(),
        d.ReadFileData(buffer, 4),
        d.GetFileSize(&dword),
        d.SelectPlayFile("A.WAV"),
        d.ReadPage(0, bytes),
        d.WritePage(0, bytes, &word),
        d.EraseBlock(0, &word),
    };
    for (bool r : boolResults)
        EXPECT_FALSE(r);
    // Operations that answer with a DWORD code fail with ERROR_INVALID_ACCESS rather than with
    // false.
    const DWORD codeResults[] = {
        d.GetSlotEntry(0, bytes),
        d.OpenFileForRead(0, "A.WAV"),
        d.OpenFileForWrite(0, "A.WAV"),
        d.WriteFileData(buffer, 4),
        d.EndWrite(&dword),
        d.DeleteFile("A.WAV"),
        d.StartFormat(),
    };
    for (DWORD r : codeResults)
        EXPECT_EQ(r, ERROR_INVALID_ACCESS);
    EXPECT_EQ(d.GetStatus(), 0xFFFF);

    EXPECT_EQ(word, 0x5A5A);
    EXPECT_EQ(dword, 0x12345678u);
    // ASSERT stops at the first changed byte instead of reporting every one of the 530.
    for (BYTE b : bytes)
        ASSERT_EQ(b, 0xAB);
}

// AddRef from 0 gives 1 and Release brings it back to 0, yet the object must still answer
// afterwards and remain the instance TheDummyDevice returns.
TEST(DummyDevice, SurvivesItsLastRelease) {
    IQv70UsbDevice& d = TheDummyDevice();
    EXPECT_EQ(d.AddRef(), 1u); // the count starts at 0
    EXPECT_EQ(d.Release(), 0u);
    EXPECT_EQ(d.GetStatus(), 0xFFFF);
    EXPECT_EQ(&d, &TheDummyDevice());
}

BOOL WINAPI AnswersYes(HANDLE, PBOOL wow64) {
    *wow64 = TRUE;
    return TRUE;
}
BOOL WINAPI AnswersNo(HANDLE, PBOOL wow64) {
    *wow64 = FALSE;
    return TRUE;
}
// CallFails writes TRUE but returns FALSE, and its case expects the plain name, so a flag written
// by a failed call must not count.
BOOL WINAPI CallFails(HANDLE, PBOOL wow64) {
    *wow64 = TRUE; // whatever it wrote: the call failed
    return FALSE;
}

TEST(DeviceLibrary, LibraryNameFollowsTheWow64Question) {
    struct Case {
        const char* what;
        IsWow64ProcessFn fn;
        const char* fileName;
    };
    // Only a successful call answering yes selects "qv70dev-x64.so"; a missing function, a no or a
    // failed call all give "qv70dev.so".
    const Case cases[] = {
        {"function missing", nullptr, "qv70dev.so"},     {"answers no", AnswersNo, "qv70dev.so"},
        {"call fails", CallFails, "qv70dev.so"},         {"answers yes", AnswersYes, "qv70dev-x64.so"},
        {"this platform", IsWow64Process, "qv70dev.so"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(DeviceLibraryFileName(IsRunningUnderWow64(c.fn)), c.fileName);
    }
}

TEST(DeviceLibrary, ProgramFolderRefusesACutPath) {
    const std::optional<std::string> folder = ProgramFolder();
    ASSERT_TRUE(folder);
    EXPECT_EQ(*folder, std::filesystem::path(QV70_TEST_PROGRAM).parent_path().string());
    const auto full = static_cast<DWORD>(std::strlen(QV70_TEST_PROGRAM));
    EXPECT_FALSE(ProgramFolder(full).has_value()); // no room for the terminator
    EXPECT_TRUE(ProgramFolder(full + 1).has_value());
}

} // namespace
} // namespace qv70
