// The product folders include each other one way only: a folder reaches the
// folders below it and never one above, so each subsystem can be read, built
// and replaced from the bottom up.
#include "include_graph.h"

#include "scratch_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

namespace qv70::structure {
namespace {

namespace fs = std::filesystem;

constexpr const char* kProductTops[] = {"platform", "devlib",  "driver", "drvsweep",
                                        "unitsim",  "manager", "cli"};

// From the bottom up. A folder lists every folder it may include from.
const FolderRule kRules[] = {
    {"platform/shared", {}},
    {"platform/nt", {"platform/shared"}},
    // Real units through libusb: a unit backend beside the simulated one.
    {"platform/libusb", {"platform/nt", "platform/shared"}},
    {"platform/win32", {"platform/nt", "platform/shared", "platform/libusb", "unitsim/backend"}},
    {"devlib", {"platform/win32", "platform/shared"}},
    {"driver", {"platform/nt", "platform/shared"}},
    {"unitsim", {"platform/nt", "platform/shared"}},
    // The simulated units' start-up: the one door into unitsim at run time.
    {"unitsim/backend", {"unitsim", "platform/nt", "platform/shared"}},
    {"drvsweep", {"platform/win32", "platform/shared"}},

    {"manager/form", {"platform/shared"}},
    // The audition's sound: a player interface and its Qt Multimedia side.
    {"manager/audition", {}},
    {"manager/ui", {"manager/form", "devlib", "platform/win32", "platform/shared"}},
    {"manager/files", {"manager/ui", "platform/shared"}},
    {"manager/wave", {"manager/files", "platform/shared"}},
    {"manager/document", {"manager/wave", "manager/files", "manager/ui", "platform/shared"}},
    {"manager/device",
     {"manager/document", "manager/wave", "manager/files", "manager/ui", "devlib", "platform/win32",
      "platform/shared"}},
    {"manager/view",
     {"manager/audition", "manager/device", "manager/document", "manager/wave", "manager/files",
      "manager/form", "manager/ui", "devlib", "platform/win32", "platform/shared"}},
    // Test mode: the bench tests and their windows, over the device operations.
    {"manager/testmode",
     {"manager/device", "manager/document", "manager/wave", "manager/files", "manager/form", "manager/ui",
      "devlib", "platform/win32", "platform/shared"}},
    // The media page editor: the card's pages and images, and the editor's form.
    {"manager/mediaedit",
     {"manager/device", "manager/document", "manager/files", "manager/form", "manager/ui", "devlib",
      "platform/win32", "platform/shared"}},
    {"manager/app",
     {"manager/audition", "manager/mediaedit", "manager/view", "manager/testmode", "manager/device",
      "manager/document", "manager/wave", "manager/files", "manager/form", "manager/ui", "devlib",
      "platform/win32", "platform/shared"}},

    // qv70 runs the manager's operations without its windows; its `sim`
    // commands lay out simulated setups with the unit's own card code.
    {"cli",
     {"manager/device", "manager/document", "manager/wave", "manager/files", "manager/ui", "devlib",
      "platform/win32", "platform/shared", "unitsim", "manager/testmode", "manager/mediaedit"}},
};

// The driver and the device library share the control-code header, as the
// platform's drivers and their user-mode callers do.
const HeaderException kExceptions[] = {
    {"driver", "devlib/qv70_ioctl.h"},
};

std::string Describe(const std::vector<IncludeViolation>& found) {
    std::string text;
    for (const auto& v : found)
        text += v.file + ":" + std::to_string(v.line) + ": " + v.message + "\n";
    return text;
}

TEST(IncludeRule, ProductFoldersIncludeOnlyDownwards) {
    const auto found = CheckIncludes(QV70_SOURCE_DIR, kProductTops, kRules, kExceptions);
    EXPECT_TRUE(found.empty()) << Describe(found);
}

// The checker itself, on a small tree of its own.
class IncludeCheckerTest : public ::testing::Test {
protected:
    void Write(const std::string& rel, const std::string& text) {
        const fs::path p = fs::path(m_root.Path()) / rel;
        fs::create_directories(p.parent_path());
        std::ofstream(p) << text;
    }
    std::vector<IncludeViolation> Check() {
        static constexpr const char* kTops[] = {"low", "high", "odd"};
        static const FolderRule kFixtureRules[] = {{"low", {}}, {"high", {"low"}}, {"high/sub", {"high"}}};
        static const HeaderException kFixtureExceptions[] = {{"low", "high/shared.h"}};
        return CheckIncludes(m_root.Path(), kTops, kFixtureRules, kFixtureExceptions);
    }
    test::ScratchDir m_root{QV70_TEST_TMP "/structure"};
};

TEST_F(IncludeCheckerTest, NamesTheFileAndLineOfAnUpwardInclude) {
    Write("high/up.h", "#pragma once\n");
    Write("low/down.cpp", "// comment\n#include <vector>\n#include \"up.h\"\n");
    const auto found = Check();
    ASSERT_EQ(found.size(), 1u) << Describe(found);
    EXPECT_EQ(found[0].file, "low/down.cpp");
    EXPECT_EQ(found[0].line, 3);
    EXPECT_THAT(found[0].message, ::testing::HasSubstr("low may not reach high"));
}

TEST_F(IncludeCheckerTest, AcceptsDownwardLocalSystemUnknownAndExceptedIncludes) {
    Write("low/base.h", "#pragma once\n");
    Write("high/shared.h", "#pragma once\n");
    Write("high/user.cpp", "#include \"base.h\"\n#include \"user_local.h\"\n#include \"moc_generated.h\"\n");
    Write("high/user_local.h", "#pragma once\n");
    Write("low/uses_shared.cpp", "#include \"shared.h\"\n");
    const auto found = Check();
    EXPECT_TRUE(found.empty()) << Describe(found);
}

TEST_F(IncludeCheckerTest, ASubfolderWithItsOwnRuleIsCheckedOnItsOwn) {
    Write("high/top.h", "#pragma once\n");
    Write("high/sub/inner.h", "#pragma once\n");
    Write("high/sub/inner.cpp", "#include \"top.h\"\n");        // allowed: high/sub -> high
    Write("high/uses_inner.cpp", "#include \"sub/inner.h\"\n"); // high -> high/sub is not listed
    const auto found = Check();
    ASSERT_EQ(found.size(), 1u) << Describe(found);
    EXPECT_EQ(found[0].file, "high/uses_inner.cpp");
}

TEST_F(IncludeCheckerTest, ReportsANameHeldByTwoFoldersAndAFolderWithoutARule) {
    Write("low/same.h", "#pragma once\n");
    Write("high/sub/same.h", "#pragma once\n");
    Write("high/ambiguous.cpp", "\n#include \"same.h\"\n");
    Write("odd/stray.cpp", "int x;\n");
    const auto found = Check();
    ASSERT_EQ(found.size(), 2u) << Describe(found);
    EXPECT_EQ(found[0].file, "high/ambiguous.cpp");
    EXPECT_EQ(found[0].line, 2);
    EXPECT_THAT(found[0].message, ::testing::HasSubstr("names 2 headers"));
    EXPECT_EQ(found[1].file, "odd/stray.cpp");
    EXPECT_THAT(found[1].message, ::testing::HasSubstr("no place in the include rules"));
}

} // namespace
} // namespace qv70::structure
