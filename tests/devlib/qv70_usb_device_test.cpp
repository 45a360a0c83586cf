// The device library's object through dlopen and `q`: the handle rule, the
// result mapping of every operation, opening files on the unit, and what the
// driver receives.  The stub unit driver answers from a script.
#include "qv70_ioctl.h"
#include "qv70dev_fixture.h"
#include "stand_in_bus.h"
#include "win32_error.h"

#include <dlfcn.h>

#include <cstring>
#include <vector>

namespace qv70::test {
namespace {

using Qv70devObject = Qv70devTest;
using Qv70devMapping = Qv70devTest;
using Qv70devFiles = Qv70devTest;

// The fixture already holds the one reference the export gave it, so AddRef returns 2. A failed
// QueryInterface must leave the output pointer as it was. The export refuses a null out-pointer
// with E_POINTER.
TEST_F(Qv70devObject, ExportHandsOutOneReference) {
    EXPECT_EQ(device->AddRef(), 2u);
    EXPECT_EQ(device->Release(), 1u);
    void* untouched = &untouched;
    EXPECT_EQ(device->QueryInterface(IID{}, &untouched), E_NOINTERFACE);
    EXPECT_EQ(untouched, &untouched);
    auto create = reinterpret_cast<Qv70CreateDeviceFn>(dlsym(library, "q"));
    EXPECT_EQ(create(nullptr), E_POINTER);
}

// The library itself refuses a second Open, whatever the index, without sending a create. The
// first handle keeps working, and Close on an already closed object still returns true.
TEST_F(Qv70devObject, SecondOpenIsRefusedAndTheFirstHandleStays) {
    AnswerWord(IOCTL_QV70_GET_STATUS, 0x0400);
    ASSERT_TRUE(device->Open(0));
    EXPECT_FALSE(device->Open(0));
    EXPECT_FALSE(device->Open(1));
    EXPECT_EQ(script->creates, 1) << "the refused opens sent nothing";
    EXPECT_EQ(device->GetStatus(), 0x0400);
    EXPECT_TRUE(device->Close());
    EXPECT_TRUE(device->Close());
    EXPECT_EQ(script->openHandles, 0);
}

// This time a second object reaches the driver. The driver's one-handle rule rejects it with busy,
// which the library reports as ERROR_BUSY.
TEST_F(Qv70devObject, SecondObjectIsRefusedByTheDriverWhileTheFirstHolds) {
    AnswerWord(IOCTL_QV70_GET_STATUS, 0x0400);
    ASSERT_TRUE(device->Open(0));
    IQv70UsbDevice* other = NewDevice();
    EXPECT_FALSE(other->Open(0));
    EXPECT_EQ(other->OpenFileForRead(0, "A.WAV"), ERROR_BUSY);
    other->Release();
    EXPECT_EQ(device->GetStatus(), 0x0400) << "the first handle is unaffected";
}

// The fixture has two units, indexes 0 and 1. Any higher index fails inside the library before a
// create is sent.
TEST_F(Qv70devObject, IndexPastTheLastUnit) {
    EXPECT_FALSE(device->Open(2));
    EXPECT_EQ(device->OpenFileForRead(2, "A.WAV"), ERROR_NOT_READY);
    EXPECT_EQ(device->OpenFileForWrite(7, "A.WAV"), ERROR_NOT_READY);
    EXPECT_EQ(script->creates, 0);
}

// The last Release closes the unit handle, and no kernel handle is left. Without that, the unit
// would still be busy and the next object could not open it.
TEST_F(Qv70devObject, ReleaseToZeroClosesTheHandle) {
    ASSERT_TRUE(device->Open(1));
    EXPECT_EQ(script->openHandles, 1);
    EXPECT_EQ(device->Release(), 0u);
    device = nullptr;
    EXPECT_EQ(script->openHandles, 0);
    EXPECT_EQ(OpenKernelHandles(), 0u);

    // The unit takes one handle at a time: only a closed one lets the next object in.
    IQv70UsbDevice* next = NewDevice();
    EXPECT_TRUE(next->Open(1));
    EXPECT_EQ(script->openHandles, 1);
    EXPECT_EQ(next->Release(), 0u);
    EXPECT_EQ(script->openHandles, 0);
}

// Every operation fails without an open handle, and no request reaches the driver. The failure
// form depends on the operation: false, the failed status word, ERROR_GEN_FAILURE for
// GetSlotEntry, or ERROR_DEVICE_NOT_AVAILABLE.
TEST_F(Qv70devObject, WithoutAHandleNothingIsSent) {
    BYTE bytes[530] = {};
    WORD word = 0;
    DWORD dword = 0;
    EXPECT_FALSE(device->SendCommand(16, &word));
    EXPECT_FALSE(device->SetMode(1));
    EXPECT_EQ(device->GetStatus(), kQv70StatusFailed);
    EXPECT_FALSE(device->GetMediaId(bytes));
    EXPECT_EQ(device->GetSlotEntry(0, bytes), ERROR_GEN_FAILURE);
    EXPECT_FALSE(device->GetFreeSpace(&dword));
    EXPECT_FALSE(device->ReadFileData(bytes, 10));
    EXPECT_EQ(device->WriteFileData(bytes, 10), ERROR_DEVICE_NOT_AVAILABLE);
    EXPECT_EQ(device->EndWrite(&dword), ERROR_DEVICE_NOT_AVAILABLE);
    EXPECT_FALSE(device->GetFileSize(&dword));
    EXPECT_EQ(device->DeleteFile("A.WAV"), ERROR_DEVICE_NOT_AVAILABLE);
    EXPECT_FALSE(device->SelectPlayFile("A.WAV"));
    EXPECT_EQ(device->StartFormat(), ERROR_DEVICE_NOT_AVAILABLE);
    EXPECT_FALSE(device->ReadPage(3, bytes));
    EXPECT_FALSE(device->WritePage(3, bytes, &word));
    EXPECT_FALSE(device->EraseBlock(3, &word));
    EXPECT_EQ(script->controls, 0);
    EXPECT_EQ(script->creates, 0);
}

// Unit indexes follow the units currently present. With unit 0 unplugged, the former unit 1
// answers at index 0; after replugging, index 1 works again.
TEST_F(Qv70devObject, UnpluggedUnitBetweenOperations) {
    ASSERT_TRUE(device->Open(1));
    device->Close();
    ASSERT_TRUE(UnplugUnit(0));
    EXPECT_FALSE(device->Open(1)) << "the second unit is now index 0";
    EXPECT_TRUE(device->Open(0));
    device->Close();
    ASSERT_TRUE(ReplugUnit(0));
    EXPECT_TRUE(device->Open(1));
    device->Close();
}

// A reply of the full record size with the marker is success. The index goes to the driver as 2
// bytes, low byte first. A 2-byte reply is a status word mapped to a specific error; any other
// length or a failed status gives ERROR_GEN_FAILURE.
TEST_F(Qv70devMapping, GetSlotEntry) {
    ASSERT_TRUE(device->Open(0));
    QV70_SLOT_ENTRY_REPLY full{};
    full.marker = kQv70SlotEntryMarker;
    std::memcpy(full.entry, "SONG    WAV", 11);
    Answer(IOCTL_QV70_GET_SLOT_ENTRY, kStatusSuccess, sizeof full, &full);
    BYTE entry[32] = {};
    EXPECT_EQ(device->GetSlotEntry(3, entry), ERROR_SUCCESS);
    EXPECT_EQ(std::memcmp(entry, "SONG    WAV", 11), 0);
    EXPECT_EQ(script->lastInputLength, 2u);
    EXPECT_EQ(script->lastInput[0], 3);
    EXPECT_EQ(device->GetSlotEntry(3, nullptr), ERROR_SUCCESS) << "no entry wanted";

    struct Case {
        std::int32_t status;
        std::uint32_t info;
        std::uint16_t word;
        DWORD result;
    };
    const Case cases[] = {
        {kStatusSuccess, 2, 0, ERROR_FILE_NOT_FOUND},   {kStatusSuccess, 2, 2, ERROR_BAD_ARGUMENTS},
        {kStatusSuccess, 2, 0x80, ERROR_BUSY},          {kStatusSuccess, 2, 7, ERROR_ACCESS_DENIED},
        {kStatusSuccess, 10, 1, ERROR_GEN_FAILURE},     {kStatusSuccess, 0, 0, ERROR_GEN_FAILURE},
        {kStatusUnsuccessful, 2, 0, ERROR_GEN_FAILURE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "info " << c.info << " word " << c.word);
        Answer(IOCTL_QV70_GET_SLOT_ENTRY, c.status, c.info, &c.word);
        EXPECT_EQ(device->GetSlotEntry(0, entry), c.result);
    }
}

// A 2-byte reply word selects the result. A short reply or a failed status gives
// ERROR_GEN_FAILURE. The name is sent as is: 8 bytes for "Song.wav", no terminator, case kept.
TEST_F(Qv70devMapping, DeleteFile) {
    ASSERT_TRUE(device->Open(0));
    struct Case {
        std::int32_t status;
        std::uint32_t info;
        std::uint16_t word;
        DWORD result;
    };
    const Case cases[] = {
        {kStatusSuccess, 2, 0, ERROR_SUCCESS},       {kStatusSuccess, 2, 1, ERROR_FILE_NOT_FOUND},
        {kStatusSuccess, 2, 2, ERROR_WRITE_PROTECT}, {kStatusSuccess, 2, 0x80, ERROR_BUSY},
        {kStatusSuccess, 2, 0x81, STG_E_WRITEFAULT}, {kStatusSuccess, 2, 9, ERROR_GEN_FAILURE},
        {kStatusSuccess, 1, 0, ERROR_GEN_FAILURE},   {kStatusUnsuccessful, 2, 0, ERROR_GEN_FAILURE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "info " << c.info << " word " << c.word);
        Answer(IOCTL_QV70_DELETE_FILE, c.status, c.info, &c.word);
        EXPECT_EQ(device->DeleteFile("Song.wav"), c.result);
    }
    EXPECT_EQ(script->lastInputLength, 8u) << "the name without terminator";
    EXPECT_EQ(std::memcmp(script->lastInput, "Song.wav", 8), 0) << "case kept";
}

// Unlike the other mappings, a short reply or a failed status gives ERROR_ACCESS_DENIED here, not
// ERROR_GEN_FAILURE.
TEST_F(Qv70devMapping, StartFormat) {
    ASSERT_TRUE(device->Open(0));
    struct Case {
        std::int32_t status;
        std::uint32_t info;
        std::uint16_t word;
        DWORD result;
    };
    const Case cases[] = {
        {kStatusSuccess, 2, 0x0100, ERROR_CONTINUE},      {kStatusSuccess, 2, 0xFFE7, ERROR_BUSY},
        {kStatusSuccess, 2, 0, ERROR_GEN_FAILURE},        {kStatusSuccess, 1, 0x0100, ERROR_ACCESS_DENIED},
        {kStatusUnsuccessful, 2, 0, ERROR_ACCESS_DENIED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "info " << c.info << " word " << c.word);
        Answer(IOCTL_QV70_FORMAT, c.status, c.info, &c.word);
        EXPECT_EQ(device->StartFormat(), c.result);
    }
}

// A 1-byte reply fails even when the status is success. SendCommand accepts a null reply pointer,
// and SetMode succeeds only when the returned word is 0.
TEST_F(Qv70devMapping, WordRepliesNeedExactlyTwoBytes) {
    ASSERT_TRUE(device->Open(0));
    const std::uint16_t reply = 0x1234;
    WORD word = 0;

    Answer(IOCTL_QV70_COMMAND, kStatusSuccess, 2, &reply);
    EXPECT_TRUE(device->SendCommand(19, &word));
    EXPECT_EQ(word, 0x1234);
    EXPECT_EQ(script->lastInputLength, 2u);
    EXPECT_EQ(script->lastInput[0], 19);
    EXPECT_TRUE(device->SendCommand(17, nullptr));
    Answer(IOCTL_QV70_COMMAND, kStatusSuccess, 1, &reply);
    EXPECT_FALSE(device->SendCommand(19, &word));

    AnswerWord(IOCTL_QV70_SET_MODE, 0);
    EXPECT_TRUE(device->SetMode(2));
    EXPECT_EQ(script->lastInput[0], 2);
    AnswerWord(IOCTL_QV70_SET_MODE, 1);
    EXPECT_FALSE(device->SetMode(1)) << "status word not 0";

    Answer(IOCTL_QV70_GET_STATUS, kStatusSuccess, 1, &reply);
    EXPECT_EQ(device->GetStatus(), kQv70StatusFailed);
    Answer(IOCTL_QV70_GET_STATUS, kStatusUnsuccessful, 2, &reply);
    EXPECT_EQ(device->GetStatus(), kQv70StatusFailed);
}

// Each reply must be exactly its record size: 6 for the media ID, 4 for free space, 530 for a page
// (528 fails). Page and block numbers go out as 4 bytes, low first: 0x00010203 is sent as 03 02 01
// 00.
TEST_F(Qv70devMapping, FixedLengthReplies) {
    ASSERT_TRUE(device->Open(0));
    const BYTE id[6] = {0xEC, 0x75, 32, 0, 0, 8};
    BYTE got[6] = {};
    Answer(IOCTL_QV70_GET_MEDIA_ID, kStatusSuccess, 6, id);
    EXPECT_TRUE(device->GetMediaId(got));
    EXPECT_EQ(std::memcmp(got, id, 6), 0);
    Answer(IOCTL_QV70_GET_MEDIA_ID, kStatusSuccess, 5, id);
    EXPECT_FALSE(device->GetMediaId(got));

    const std::uint32_t free = 123456;
    DWORD value = 0;
    Answer(IOCTL_QV70_GET_FREE_SPACE, kStatusSuccess, 4, &free);
    EXPECT_TRUE(device->GetFreeSpace(&value));
    EXPECT_EQ(value, free);
    Answer(IOCTL_QV70_GET_FREE_SPACE, kStatusSuccess, 2, &free);
    EXPECT_FALSE(device->GetFreeSpace(&value));

    std::vector<BYTE> page(530, 0x5A);
    Answer(IOCTL_QV70_READ_PAGE, kStatusSuccess, 530, page.data());
    std::vector<BYTE> read(530);
    EXPECT_TRUE(device->ReadPage(0x00010203, read.data()));
    EXPECT_EQ(read, page);
    EXPECT_EQ(script->lastInputLength, 4u);
    EXPECT_EQ(std::memcmp(script->lastInput, "\x03\x02\x01\x00", 4), 0);
    Answer(IOCTL_QV70_READ_PAGE, kStatusSuccess, 528, page.data());
    EXPECT_FALSE(device->ReadPage(1, read.data()));

    WORD status = 0;
    AnswerWord(IOCTL_QV70_WRITE_PAGE, 0x0007);
    EXPECT_TRUE(device->WritePage(0x0102, page.data(), &status));
    EXPECT_EQ(status, 7);
    // 532 = the 4-byte page number followed by 528 data bytes, which is why the first data byte
    // sits at offset 4.
    EXPECT_EQ(script->lastInputLength, 532u);
    EXPECT_EQ(script->lastInput[0], 0x02);
    EXPECT_EQ(script->lastInput[1], 0x01);
    EXPECT_EQ(script->lastInput[4], 0x5A);

    AnswerWord(IOCTL_QV70_ERASE_BLOCK, 0);
    EXPECT_TRUE(device->EraseBlock(0x12345, &status));
    EXPECT_EQ(script->lastInputLength, 4u);
    EXPECT_EQ(script->lastInput[2], 0x01);
}

// File opens need no prior Open. The name reaches the driver with a leading backslash, relative to
// the unit's device path, and its case is kept.
TEST_F(Qv70devFiles, PathAndAccessOfFileOpens) {
    EXPECT_EQ(device->OpenFileForRead(1, "Song.WAV"), ERROR_SUCCESS);
    EXPECT_STREQ(script->lastFileName, "\\Song.WAV");
    EXPECT_TRUE(device->CloseFile());
    EXPECT_EQ(device->OpenFileForWrite(0, "QV70.CSV"), ERROR_SUCCESS);
    EXPECT_STREQ(script->lastFileName, "\\QV70.CSV");
    EXPECT_TRUE(device->CloseFile());
}

// Busy, write-protected and too-many-files keep their own meanings. The other failures map by
// direction: file not found for reading, file exists for writing. A failed create leaves no handle
// open.
TEST_F(Qv70devFiles, OpenFailuresKeepTheReasonsTheManagerReports) {
    struct Case {
        std::int32_t status;
        DWORD read;
        DWORD write;
    };
    const Case cases[] = {
        {kStatusDeviceBusy, ERROR_BUSY, ERROR_BUSY},
        {kStatusWriteProtected, ERROR_WRITE_PROTECT, ERROR_WRITE_PROTECT},
        {kStatusTooManyFiles, ERROR_TOO_MANY_OPEN_FILES, ERROR_TOO_MANY_OPEN_FILES},
        {kStatusNameCollision, ERROR_FILE_NOT_FOUND, ERROR_FILE_EXISTS},
        {kStatusAccessDenied, ERROR_FILE_NOT_FOUND, ERROR_FILE_EXISTS},
        {kStatusUnsuccessful, ERROR_FILE_NOT_FOUND, ERROR_FILE_EXISTS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.status);
        script->createStatus = c.status;
        EXPECT_EQ(device->OpenFileForRead(0, "A.WAV"), c.read);
        EXPECT_EQ(device->OpenFileForWrite(0, "A.WAV"), c.write);
    }
    EXPECT_EQ(script->openHandles, 0);
}

// A file open first closes a handle left by Open. Otherwise the driver's one-handle rule would
// refuse the file with busy. Each file open leaves exactly one handle.
TEST_F(Qv70devFiles, FileOpenClosesAHandleLeftOpen) {
    ASSERT_TRUE(device->Open(0));
    EXPECT_EQ(device->OpenFileForRead(0, "A.WAV"), ERROR_SUCCESS)
        << "the old handle would keep the unit busy";
    EXPECT_EQ(script->openHandles, 1);
    EXPECT_EQ(device->OpenFileForWrite(0, "B.WAV"), ERROR_SUCCESS);
    EXPECT_EQ(script->openHandles, 1);
    device->CloseFile();
}

// Reads and writes must move every requested byte. A handle opened for one direction fails the
// other. count starts at 99 so the test can see EndWrite overwrite it with 0, and EndWrite accepts
// a null count.
TEST_F(Qv70devFiles, ShortTransfersAreFailures) {
    std::vector<BYTE> buffer(1000, 0);
    ASSERT_EQ(device->OpenFileForRead(0, "A.WAV"), ERROR_SUCCESS);
    EXPECT_TRUE(device->ReadFileData(buffer.data(), 1000));
    EXPECT_EQ(buffer[999], 'R');
    script->readShortBy = 1;
    EXPECT_FALSE(device->ReadFileData(buffer.data(), 1000)) << "a short read leaves stale bytes";
    EXPECT_EQ(device->WriteFileData(buffer.data(), 10), STG_E_WRITEFAULT) << "handle open for reading only";
    device->CloseFile();

    ASSERT_EQ(device->OpenFileForWrite(0, "A.WAV"), ERROR_SUCCESS);
    EXPECT_EQ(device->WriteFileData(buffer.data(), 1000), ERROR_SUCCESS);
    script->writeShortBy = 36;
    EXPECT_EQ(device->WriteFileData(buffer.data(), 1000), STG_E_WRITEFAULT);
    EXPECT_FALSE(device->ReadFileData(buffer.data(), 10));

    DWORD count = 99;
    Answer(IOCTL_QV70_END_WRITE, kStatusSuccess, 0);
    EXPECT_EQ(device->EndWrite(&count), ERROR_SUCCESS);
    EXPECT_EQ(count, 0u);
    Answer(IOCTL_QV70_END_WRITE, kStatusWriteProtected, 0);
    EXPECT_EQ(device->EndWrite(nullptr), STG_E_WRITEFAULT);

    const std::uint32_t size = 88244;
    DWORD value = 0;
    Answer(IOCTL_QV70_GET_FILE_SIZE, kStatusSuccess, 4, &size);
    EXPECT_TRUE(device->GetFileSize(&value));
    EXPECT_EQ(value, size);
    EXPECT_TRUE(device->CloseFile());
}

// The name goes to the driver without a terminator: 7 bytes for "BGM.WAV".
TEST_F(Qv70devFiles, SelectPlayFileSendsTheName) {
    ASSERT_TRUE(device->Open(0));
    Answer(IOCTL_QV70_SELECT_PLAY_FILE, kStatusSuccess, 0);
    EXPECT_TRUE(device->SelectPlayFile("BGM.WAV"));
    EXPECT_EQ(script->lastInputLength, 7u);
    Answer(IOCTL_QV70_SELECT_PLAY_FILE, kStatusUnsuccessful, 0);
    EXPECT_FALSE(device->SelectPlayFile("BGM.WAV"));
}

} // namespace
} // namespace qv70::test
