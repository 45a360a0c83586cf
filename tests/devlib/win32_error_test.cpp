// The one table of Win32 error codes: complete, ordered, and the manager's texts.
#include "win32_error.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Win32ErrorTable, AscendingUniqueAndNamed) {
    const auto all = AllWin32Errors();
    ASSERT_FALSE(all.empty());
    // Strictly ascending neighbours prove both the order and that no code appears twice.
    for (std::size_t i = 1; i < all.size(); ++i)
        EXPECT_LT(all[i - 1].code, all[i].code) << all[i].name;
    for (const Win32ErrorInfo& e : all) {
        // The lookup must return the table's own entry, not an equal copy, so every code resolves
        // to exactly its row.
        EXPECT_EQ(Win32ErrorInfoFor(e.code), &e);
        // rfind with position 0 is a prefix test. Codes at or above 0x80000000, such as
        // 0x8003001D, must be named STG_E_, and all lower codes ERROR_.
        EXPECT_EQ(std::string(e.name).rfind(e.code >= 0x80000000 ? "STG_E_" : "ERROR_", 0), 0u) << e.name;
    }
}

TEST(Win32ErrorTable, CodesNamesAndMessages) {
    struct Case {
        DWORD code;
        const char* name;
        const char* message;
    };
    const Case cases[] = {
        {0, "ERROR_SUCCESS", nullptr},
        {4, "ERROR_TOO_MANY_OPEN_FILES", "Can no longer open files."},
        {12, "ERROR_INVALID_ACCESS", nullptr},
        {19, "ERROR_WRITE_PROTECT", "Write protect."},
        {21, "ERROR_NOT_READY", "Cannot find USB device."},
        {110, "ERROR_OPEN_FAILED", "Cannot open PC file '%s'."},
        {112, "ERROR_DISK_FULL", "Disk full."},
        {183, "ERROR_ALREADY_EXISTS", "Same file already exists."},
        {1246, "ERROR_CONTINUE", nullptr},
        {1392, "ERROR_FILE_CORRUPT", "Invalid file."},
        {4319, "ERROR_DEVICE_NOT_AVAILABLE", nullptr},
        {0x8003001D, "STG_E_WRITEFAULT", nullptr},
        {0x8003001E, "STG_E_READFAULT", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Win32ErrorInfo* e = Win32ErrorInfoFor(c.code);
        ASSERT_NE(e, nullptr);
        EXPECT_STREQ(e->name, c.name);
        EXPECT_STREQ(Win32ErrorName(c.code), c.name);
        // A null message in a case means that code carries no text of its own, and the entry must
        // hold nullptr rather than an empty string.
        if (c.message) {
            EXPECT_STREQ(e->message, c.message);
        } else {
            EXPECT_EQ(e->message, nullptr);
        }
    }
    // 9999 lies between listed codes but is not in the table: no entry, and the name falls back to
    // the fixed text.
    EXPECT_EQ(Win32ErrorInfoFor(9999), nullptr);
    EXPECT_STREQ(Win32ErrorName(9999), "unknown error");
}

} // namespace
