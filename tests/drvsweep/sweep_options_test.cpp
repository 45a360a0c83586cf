// DrvSweep's option text, the parameter file's bytes and the command line, as
// tables of text and the options they give; and the name rules that decide
// what a run may delete.
#include "inf_checksum.h"
#include "installed_names.h"
#include "sweep_options.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using drvsweep::SweepOptions;

// Checks DrvSweep's option parsing and name rules as tables of input and expected result. Flags
// builds the expected SweepOptions, and ParseOptionText turns text into options.
// OptionTextOfParameterBytes and OptionTextOfCommandLine produce that text from the parameter
// file's bytes and from the command line. The name helpers decide which inf, service and driver
// file a run may treat as the unit driver's own.
SweepOptions Flags(bool service, bool inf, bool sys, std::string compatId = {},
                   std::set<int> instances = {}) {
    SweepOptions o;
    o.bDeleteService = service;
    o.bDeleteInf = inf;
    o.bDeleteSys = sys;
    o.strCompatId = std::move(compatId);
    o.setInstances = std::move(instances);
    return o;
}

struct OptionCase {
    const char* text;
    SweepOptions expected;
};

// Options start with - or /, their names must be lowercase, and unknown or unprefixed tokens are
// dropped. A quote at the start of a token lets it hold blanks and ends at the closing quote, even
// with no blank after it, while an unclosed quote takes the rest of the text. A later compat_id
// replaces an earlier one, even with an empty value, and -complete sets all three delete flags.
TEST(SweepOptions, TextGivesOptions) {
    // -deletefile ignores unknown names in its list. Each -instance adds a number, and both
    // -instance:all and -complete empty the set. Numbers allow leading blanks and a sign and stop
    // at the first non-digit, an empty value gives 0, and a value past the int range leaves only
    // 2147483647 in the set.
    const OptionCase cases[] = {
        {"", Flags(false, false, false)},
        {"-compat_id:usb\\vid_1209&pid_0001 -complete", Flags(true, true, true, "usb\\vid_1209&pid_0001")},
        {"/compat_id:a", Flags(false, false, false, "a")},
        {"compat_id:a -COMPLETE -Compat_id:b -unknown:1", Flags(false, false, false)},
        {"\"-compat_id:a b\" -deleteservice", Flags(true, false, false, "a b")},
        {"\"-compat_id:a b\"-deleteservice",
         Flags(true, false, false, "a b")},                        // parsing goes on after the quote
        {"-compat_id:\"a b\"", Flags(false, false, false, "\"a")}, // a quote inside a token is text
        {"\"-compat_id:never closed -complete", Flags(false, false, false, "never closed -complete")},
        {"-compat_id:a -compat_id:", Flags(false, false, false, "")},
        {"-deletefile:inf,x,sys", Flags(false, true, false)},
        {"-deletefile:sys,inf", Flags(false, true, true)},
        {"-deletefile:", Flags(false, false, false)},
        {"-instance:2 -instance:5", Flags(false, false, false, "", {2, 5})},
        {"-instance:2 -instance:5 -instance:all", Flags(false, false, false)},
        {"-instance:2 -complete", Flags(true, true, true)},
        {"\"-instance:  +7x\" -instance:-1", Flags(false, false, false, "", {7, -1})},
        {"-instance:  +7x", Flags(false, false, false, "", {0})}, // the blanks end the token
        {"-instance:", Flags(false, false, false, "", {0})},
        {"-instance:99999999999 -instance:2147483647", Flags(false, false, false, "", {2147483647})},
        {"-instance:-2147483648", Flags(false, false, false, "", {-2147483648})},
    };
    for (const OptionCase& c : cases) {
        SCOPED_TRACE(c.text);
        const SweepOptions got = drvsweep::ParseOptionText(c.text);
        EXPECT_EQ(got.bDeleteService, c.expected.bDeleteService);
        EXPECT_EQ(got.bDeleteInf, c.expected.bDeleteInf);
        EXPECT_EQ(got.bDeleteSys, c.expected.bDeleteSys);
        EXPECT_EQ(got.strCompatId, c.expected.strCompatId);
        EXPECT_EQ(got.setInstances, c.expected.setInstances);
    }
}

TEST(SweepOptions, ParameterBytesAreCutAndControlAndHighBytesSeparate) {
    // CR, LF, tab, NUL and the bytes 0x80 and 0xFF all act as blanks, so the x after 0xFF is a
    // token of its own and is dropped.
    const std::string bytes = std::string("-compat_id:a\r\n-deleteservice\t-deletefile:inf") + '\0' +
                              "-instance:1" + char(0x80) + "-instance:2" + char(0xFF) + "x";
    EXPECT_EQ(drvsweep::ParseOptionText(drvsweep::OptionTextOfParameterBytes(bytes)),
              Flags(true, true, false, "a", {1, 2}));

    // 10,000 bytes: the option straddling the cut at 8,190 is read cut short.
    std::string big(8190 - 12, ' ');
    // The option starts at offset 8,178, so the first letter of its value sits at 8,189, the last
    // byte kept (kParameterFileLimit is 8,190 here), and bcdef falls past the cut.
    big += "-compat_id:abcdef";
    big += std::string(10000 - big.size(), ' ');
    const std::string text = drvsweep::OptionTextOfParameterBytes(big);
    EXPECT_EQ(text.size(), drvsweep::kParameterFileLimit);
    EXPECT_EQ(drvsweep::ParseOptionText(text).strCompatId, "a");
}

TEST(SweepOptions, CommandLineSkipsTheProgramAndTheHostsTarget) {
    struct Case {
        const char* line;
        const char* options;
    };
    // The program is skipped whatever its folder, and so is the dll,entry target after it, quoted
    // or not. A lowercase name or an all-capital one is recognised as the host; for any other
    // program only the program itself is skipped.
    const Case cases[] = {
        {"rundll32 DrvSweep.dll,RemoveAllDriverInstances -compat_id:x", "-compat_id:x"},
        {"C:\\WINDOWS\\system32\\RUNDLL32.EXE DrvSweep.dll,RemoveAllDriverInstances   -complete",
         "-complete"},
        {"/opt/qv70/bin/rundll32 \"DrvSweep.dll,RemoveAllDriverInstances\" -a", "-a"},
        {"\"C:\\Program Files\\rundll32.exe\" x,y -a", "-a"},
        {"RunDll32.exe x,y -a", "x,y -a"}, // only an all-capital name is lowered
        {"tool.exe -compat_id:x", "-compat_id:x"},
        {"rundll32", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(drvsweep::OptionTextOfCommandLine(c.line), c.options);
    }
}

TEST(SweepNames, OnlyAThirdPartyDriversOwnItems) {
    struct InfCase {
        const char* name;
        bool thirdParty;
        bool malformed;
    };
    // Only oem followed by digits and .inf, in any case, is a third-party inf. A name that holds a
    // folder separator or climbs out is malformed.
    const InfCase infs[] = {
        {"oem3.inf", true, false},       {"OEM12.INF", true, false},       {"oem.inf", false, false},
        {"oem3a.inf", false, false},     {"usb.inf", false, false},        {"winusb.inf", false, false},
        {"..\\victim.inf", false, true}, {"C:\\x\\oem3.inf", false, true}, {"sub/oem3.inf", false, true},
    };
    for (const InfCase& c : infs) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(drvsweep::IsThirdPartyInfName(c.name), c.thirdParty);
        EXPECT_EQ(drvsweep::IsMalformedInfPath(c.name), c.malformed);
    }
    EXPECT_TRUE(drvsweep::IsWinUsbService("winusb"));
    EXPECT_TRUE(drvsweep::IsWinUsbService("WinUSB"));
    EXPECT_FALSE(drvsweep::IsWinUsbService("WinUSB2"));

    struct ImageCase {
        const char* imagePath;
        const char* driverFile; // nullptr: refused
    };
    // Accepted paths reduce to a lowercase path with backslashes under system32\drivers of the
    // system root. A path that leaves that folder, sits on another drive or root, lies in a
    // subfolder, or does not name a .sys file with a base name is refused.
    const ImageCase images[] = {
        {"System32\\drivers\\QV70_USB.sys", "system32\\drivers\\qv70_usb.sys"},
        {"\\SystemRoot\\System32\\drivers\\QV70_USB.sys", "system32\\drivers\\qv70_usb.sys"},
        {"%SystemRoot%\\system32\\drivers\\qv70_usb.sys", "system32\\drivers\\qv70_usb.sys"},
        {"\\??\\C:\\WINDOWS\\System32\\drivers\\x.sys", "system32\\drivers\\x.sys"},
        {"c:\\windows\\system32/drivers/x.SYS", "system32\\drivers\\x.sys"},
        {"..\\..\\victim.sys", nullptr},
        {"System32\\drivers\\..\\..\\victim.sys", nullptr},
        {"\\??\\C:\\victim.sys", nullptr},
        {"C:\\victim.sys", nullptr},
        {"D:\\WINDOWS\\System32\\drivers\\x.sys", nullptr},
        {"System32\\drivers\\sub\\x.sys", nullptr},
        {"System32\\drivers\\x.dll", nullptr},
        {"System32\\drivers\\.sys", nullptr},
        {"System32\\x.sys", nullptr},
    };
    for (const ImageCase& c : images) {
        SCOPED_TRACE(c.imagePath);
        const auto got = drvsweep::DriverFileOfImagePath(c.imagePath, "C:\\WINDOWS");
        EXPECT_EQ(got.has_value(), c.driverFile != nullptr);
        if (got && c.driverFile) {
            EXPECT_EQ(*got, c.driverFile);
        }
    }
}

TEST(SweepNames, InfChecksumIsCrc16X25) {
    EXPECT_EQ(drvsweep::InfChecksum("123456789"), 0x906E); // the algorithm's check value
    // With no bytes, the initial value and the final XOR cancel, giving 0.
    EXPECT_EQ(drvsweep::InfChecksum(""), 0x0000);
}

} // namespace
