// The shared control-code header from the user-mode side: codes, names and
// record sizes agree with each other, and the interface class reads back as
// the text form the interface paths carry.
#include "guid_text.h"
#include "qv70_ioctl.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

namespace {

TEST(Qv70Ioctl, InterfaceClassMatchesItsText) {
    EXPECT_EQ(GuidToText(kQv70DeviceInterfaceClass), kQv70DeviceInterfaceClassText);
}

// Each code must have exactly one name row and one size row. Every code also carries the same
// device type (top 16 bits), buffered method (low 2 bits) and any-access field (bits 14–15).
TEST(Qv70Ioctl, EveryCodeHasOneNameAndOneSizeRow) {
    std::set<std::uint32_t> named;
    for (const Qv70ControlCodeName& entry : kQv70ControlCodeNames) {
        EXPECT_TRUE(named.insert(entry.code).second) << entry.name;
        EXPECT_EQ(entry.code >> 16, kQv70DeviceType) << entry.name;
        EXPECT_EQ(entry.code & 3, kQv70MethodBuffered) << entry.name;
        EXPECT_EQ((entry.code >> 14) & 3, kQv70AnyAccess) << entry.name;
    }
    std::set<std::uint32_t> sized;
    for (const Qv70ControlRecordSizes& row : kQv70ControlRecordSizes)
        EXPECT_TRUE(sized.insert(row.code).second) << Qv70ControlCodeNameOf(row.code);
    EXPECT_EQ(named, sized);
    EXPECT_EQ(named.size(), 16u);
}

// An unlisted code gives null, not a placeholder name.
TEST(Qv70Ioctl, NameLookup) {
    EXPECT_STREQ(Qv70ControlCodeNameOf(0x22101C), "IOCTL_QV70_GET_STATUS");
    EXPECT_STREQ(Qv70ControlCodeNameOf(0x222018), "IOCTL_QV70_FORMAT");
    EXPECT_EQ(Qv70ControlCodeNameOf(0x220404), nullptr);
}

// 0x00012345 must be stored low byte first: 45, 23, 01, 00. The media ID bytes only come out as
// these field values if the record has no padding and reads its multi-byte fields little-endian.
TEST(Qv70Ioctl, RecordsAreLittleEndianAndPacked) {
    QV70_WRITE_PAGE_INPUT input{};
    input.pageNumber = 0x00012345;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&input);
    EXPECT_EQ(bytes[0], 0x45);
    EXPECT_EQ(bytes[1], 0x23);
    EXPECT_EQ(bytes[2], 0x01);
    EXPECT_EQ(bytes[3], 0x00);

    const std::uint8_t idBytes[6] = {0xEC, 0x73, 0x20, 0x00, 0x00, 0x04};
    QV70_MEDIA_ID id;
    static_assert(sizeof id == sizeof idBytes);
    std::memcpy(&id, idBytes, sizeof id);
    EXPECT_EQ(id.deviceCode, 0x73);
    EXPECT_EQ(id.pagesPerBlock, 32);
    EXPECT_EQ(id.blockCount, 1024);
}

} // namespace
