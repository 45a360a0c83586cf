// The readers on files written by the program and on files made by hand:
// every damaged file gives a defined result, never a read past its end.
#include "info_file_reader.h"
#include "info_file_writer.h"
#include "scratch_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

using namespace qv70;
using namespace std::string_literals;

namespace {

const std::string kHead = "QV-70series information file 1980\r\n"
                          "Model:\r\n"
                          "QV-70A\r\n"
                          "No.,FILENAME,size(KByte),time(sec),Interval,comment\r\n";
// Each row is number, name, size, time, interval text and comment.
const std::string kRows = "1,MSG1.WAV,87,1,5sec,door, front\r\n"
                          "2,(no file),0,0,(no repeat),\r\n"
                          "3,BGM1.WAV,5168,60,1hour,\r\n"
                          "4,(no file),0,0,0sec,\r\n";
// The texts stop at the "Explanation:" label, so each test appends its own explanation lines and
// end mark.
const std::string kTexts = "Project:\r\nShop\r\nCreater:\r\nAnn\r\nExplanation:\r\n";

// On a parse failure the test is marked failed but goes on with an empty content.
InformationFileContent MustParse(std::string_view bytes, InfoFileForm form = InfoFileForm::Pc) {
    auto parsed = ParseInformationText(bytes, form);
    EXPECT_TRUE(parsed.has_value());
    return parsed.value_or(InformationFileContent{});
}

std::array<IntervalIndex, 4> Intervals(const InformationFileContent& c) {
    return {c.rows[0].interval, c.rows[1].interval, c.rows[2].interval, c.rows[3].interval};
}

// Row 1 stays at its defaults, row 3 gets only an interval, and the project name is exactly 128
// characters, the cut length shown in HandMadeFiles.
PanelContent SamplePanel() {
    PanelContent p;
    p.model = "QV-70A";
    p.rows[0] = {"MSG1.WAV", "87", "1", 1, "door, front"};
    p.rows[2] = {"BGM1.WAV", "5168", "60", 8, ""};
    p.rows[3].interval = 0;
    p.projectName = std::string(128, 'N');
    p.creator = "Ann \xE9";
    p.explanation = "one\r\ntwo";
    return p;
}

} // namespace

TEST(InfoFileReader, RoundTripsBothForms) {
    const PanelContent saved = SamplePanel();
    PanelContent opened;
    ApplyToProgrammingPanel(MustParse(BuildPcInformationText(saved)), opened);
    EXPECT_EQ(opened, saved);

    PanelContent unitSaved = saved;
    unitSaved.explanation = "one\r\n\r\nthree\r\n"; // empty lines survive the unit form only
    PanelContent unitRead;
    unitRead.model = "QV-70R"; // the unit's own model stays
    ApplyToUnitPanel(MustParse(BuildUnitInformationText(unitSaved), InfoFileForm::Unit), unitRead);
    unitSaved.model = "QV-70R";
    EXPECT_EQ(unitRead, unitSaved);

    // The unit-written explanation read by the PC reader loses its empty line and its final line
    // break: "one\r\n\r\nthree\r\n" becomes "one\r\nthree".
    PanelContent pcRead;
    ApplyToProgrammingPanel(MustParse(BuildPcInformationText(unitSaved)), pcRead);
    EXPECT_EQ(pcRead.explanation, "one\r\nthree");
}

TEST(InfoFileReader, LineOneDecidesAndGivesTheIntervals) {
    struct Case {
        const char* line1;
        bool accepted;
        std::array<IntervalIndex, 4> intervals;
    };
    // Acceptance needs the exact, case-sensitive title; the next character is skipped unchecked,
    // and each of the four characters after it gives one row's interval if it is a digit and 9
    // otherwise, e.g. "12" gives {1, 2, 9, 9}.
    const Case cases[] = {
        {"QV-70series information file 1980", true, {1, 9, 8, 0}},
        {"QV-70series information file 0123 and more", true, {0, 1, 2, 3}},
        {"QV-70series information file_4567", true, {4, 5, 6, 7}}, // the blank is not checked
        {"QV-70series information file 12", true, {1, 2, 9, 9}},   // missing digits
        {"QV-70series information file", true, {9, 9, 9, 9}},
        {"QV-70series information file :/A\xFF", true, {9, 9, 9, 9}}, // not digits
        {"QV-70series information fil", false, {}},
        {"qv-70series information file 1111", false, {}},
        {"", false, {}},
        {"\xEF\xBB\xBFQV-70series information file 1111", false, {}}, // a byte-order mark is not ANSI
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line1);
        const auto parsed = ParseInformationText(std::string(c.line1) + "\r\n", InfoFileForm::Pc);
        ASSERT_EQ(parsed.has_value(), c.accepted);
        if (parsed) {
            EXPECT_EQ(Intervals(*parsed), c.intervals);
        }
    }
}

// Each case must parse and pass the same check in both forms.
TEST(InfoFileReader, HandMadeFiles) {
    struct Case {
        const char* name;
        std::string bytes;
        void (*check)(const InformationFileContent&);
    };
    const Case cases[] = {
        {"LF only and no end mark",
         "QV-70series information file 1980\nModel:\nQV-70A\nhead\n"
         "1,A.WAV,1,1,x,c\n2\n3\n4\nProject:\nP\nCreater:\nC\nExplanation:\nE1\nE2",
         [](const InformationFileContent& c) {
             EXPECT_EQ(c.rows[0].fileName, "A.WAV");
             EXPECT_EQ(c.rows[0].comment, "c");
             EXPECT_EQ(c.projectName, "P");
             EXPECT_EQ(c.creator, "C");
             EXPECT_EQ(c.explanation, "E1\r\nE2"); // the last character is kept without a line feed
         }},
        {"text after the end mark is ignored", kHead + kRows + kTexts + "E\r\n\x1A" + "junk\r\nmore",
         [](const InformationFileContent& c) { EXPECT_EQ(c.explanation, "E"); }},
        {"end mark in the middle of a row", kHead + "1,A.WAV,1\x1A" + ",1,x,c\r\n",
         [](const InformationFileContent& c) {
             EXPECT_EQ(c.rows[0].fileName, "A.WAV");
             EXPECT_EQ(c.rows[0].size, "1");
             EXPECT_EQ(c.rows[0].time, "0");
             EXPECT_EQ(c.rows[1], SlotRow{});
             EXPECT_EQ(c.projectName, "");
         }},
        {"file ends after line 1", "QV-70series information file 1234",
         [](const InformationFileContent& c) {
             EXPECT_EQ(c.rows[0].interval, 1);
             EXPECT_EQ(c.rows[0].fileName, "(no file)");
             EXPECT_EQ(c.model, "");
             EXPECT_EQ(c.explanation, "");
         }},
        {"long lines are cut, never shift the next line",
         kHead + "1,A.WAV,1,1,x," + std::string(300, 'c') + "\r\n" + "2,B.WAV,2,2,x,\r\n3\r\n4\r\n" +
             "Project:\r\n" + std::string(300, 'p') + "\r\nCreater:\r\n" + std::string(260, 'k') +
             "\r\nExplanation:\r\n" + std::string(400, 'e') + "\r\nshort\r\n\x1A",
         [](const InformationFileContent& c) {
             EXPECT_EQ(c.rows[0].comment, std::string(128, 'c'));
             EXPECT_EQ(c.rows[1].fileName, "B.WAV");
             EXPECT_EQ(c.projectName, std::string(128, 'p'));
             EXPECT_EQ(c.creator, std::string(128, 'k'));
             EXPECT_EQ(c.explanation, std::string(256, 'e') + "\r\nshort");
         }},
        {"malformed rows", kHead + "1\r\n2,B.WAV\r\n3,C.WAV,12k,,x\r\n4,,5,6,x,lost name\r\n" + kTexts,
         [](const InformationFileContent& c) {
             EXPECT_EQ(c.rows[0], (SlotRow{"(no file)", "0", "0", 1, ""}));
             EXPECT_EQ(c.rows[1], (SlotRow{"B.WAV", "0", "0", 9, ""}));
             EXPECT_EQ(c.rows[2], (SlotRow{"C.WAV", "0", "0", 8, ""}));
             EXPECT_EQ(c.rows[3], (SlotRow{"(no file)", "0", "0", 0, "lost name"}));
         }},
        {"names that leave the project folder",
         kHead + "1,..\\..\\x.wav,1,1,x,a\r\n2,C:\\W\\B.WAV,2,2,x,b\r\n" +
             "3,sub/C.WAV,3,3,x,c\r\n4,..,4,4,x,d\r\n" + kTexts,
         [](const InformationFileContent& c) {
             for (const SlotRow& row : c.rows) {
                 EXPECT_EQ(row.fileName, "(no file)");
                 EXPECT_EQ(row.size, "0");
                 EXPECT_EQ(row.time, "0");
                 EXPECT_EQ(row.comment.size(), 1u);
             }
         }},
        {"non-ASCII bytes and NUL are kept as read",
         kHead + "1,\xC4"
                 "B.WAV,1,1,x,caf\xE9\r\n2\r\n3\r\n4\r\nProject:\r\nP\x80\x00Q\r\nCreater:\r\n\r\n"
                 "Explanation:\r\n\xFF\r\n"s,
         [](const InformationFileContent& c) {
             EXPECT_EQ(c.rows[0].fileName, "\xC4"
                                           "B.WAV");
             EXPECT_EQ(c.rows[0].comment, "caf\xE9");
             EXPECT_EQ(c.projectName, std::string("P\x80\0Q", 4));
             EXPECT_EQ(c.explanation, "\xFF");
         }},
        {"stray CR at the end of a line", kHead + kRows + "Project:\r\nP\r\r\nCreater:\r\nC\r",
         [](const InformationFileContent& c) {
             EXPECT_EQ(c.projectName, "P\r");
             EXPECT_EQ(c.creator, "C");
         }},
        {"empty explanation lines inside are kept on reading", kHead + kRows + kTexts + "a\r\n\r\nb\r\n",
         [](const InformationFileContent& c) { EXPECT_EQ(c.explanation, "a\r\n\r\nb"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (InfoFileForm form : {InfoFileForm::Pc, InfoFileForm::Unit}) {
            // An exact-size copy: a read past the end shows under the sanitizer.
            const std::unique_ptr<char[]> exact(new char[c.bytes.size()]);
            std::copy(c.bytes.begin(), c.bytes.end(), exact.get());
            const auto parsed = ParseInformationText(std::string_view(exact.get(), c.bytes.size()), form);
            ASSERT_TRUE(parsed.has_value());
            c.check(*parsed);
        }
    }
}

TEST(InfoFileReader, UnitReaderStopsAtASecondHeaderLine) {
    const std::string doubled = "QV-70series information file 1234\r\nQV-70series information file 9999\r\n" +
                                kRows + kTexts + "E\r\n\x1A";
    const InformationFileContent unit = MustParse(doubled, InfoFileForm::Unit);
    EXPECT_FALSE(unit.hasBody);

    PanelContent panel;
    panel.projectName = "kept";
    panel.rows[0].fileName = "KEEP.WAV";
    ApplyToUnitPanel(unit, panel);
    EXPECT_EQ(panel.rows[0].fileName, "KEEP.WAV");
    EXPECT_EQ(panel.rows[0].interval, 1);
    EXPECT_EQ(panel.rows[3].interval, 4);
    EXPECT_EQ(panel.projectName, "kept");

    // The PC reader has no such rule: line 3 is its model line.
    EXPECT_TRUE(MustParse(doubled, InfoFileForm::Pc).hasBody);
}

// Only an exact, known model name replaces the panel's model; an unknown name, an empty line or
// lower case leave "QV-70A".
TEST(InfoFileReader, ModelAppliesOnlyWhenKnown) {
    struct Case {
        const char* modelLine;
        const char* panelModelAfter;
    };
    const Case cases[] = {{"QV-70R", "QV-70R"}, {"QV-70X", "QV-70A"}, {"", "QV-70A"}, {"qv-70r", "QV-70A"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.modelLine);
        PanelContent panel;
        panel.model = "QV-70A";
        const std::string bytes =
            "QV-70series information file 9999\r\nModel:\r\n" + std::string(c.modelLine) + "\r\n";
        ApplyToProgrammingPanel(MustParse(bytes), panel);
        EXPECT_EQ(panel.model, c.panelModelAfter);
    }
}

// Each test gets its own scratch folder; Write stores the bytes unchanged and returns the file's
// path.
class InfoFileOnDisk : public ::testing::Test {
protected:
    std::string Write(const std::string& name, const std::string& bytes) {
        const auto path = m_dir / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path.string();
    }

    qv70::test::ScratchDir m_scratch{QV70_TEST_TMP};
    std::filesystem::path m_dir = m_scratch.Path();
};

// As in RoundTripsBothForms, applying a unit file fills rows and texts but keeps the panel's own
// model.
TEST_F(InfoFileOnDisk, ReadResultsOfAUnitFile) {
    InformationFileContent content;
    EXPECT_EQ(ReadInformationFile(Write("ok.csv", kHead + kRows + kTexts + "E\r\n\x1A"), InfoFileForm::Unit,
                                  content),
              InfoReadStatus::Ok);
    PanelContent panel;
    panel.model = "QV-70S";
    ApplyToUnitPanel(content, panel);
    EXPECT_EQ(panel.rows[0].fileName, "MSG1.WAV");
    EXPECT_EQ(panel.model, "QV-70S");
    EXPECT_EQ(panel.projectName, "Shop");

    // Every failed read below must leave `content` as the successful read left it, which the
    // comparison with this copy checks.
    const InformationFileContent before = content;
    EXPECT_EQ(
        ReadInformationFile(Write("bad.csv", "Not an information file\r\n"), InfoFileForm::Unit, content),
        InfoReadStatus::NotAnInformationFile);
    EXPECT_EQ(ReadInformationFile((m_dir / "missing.csv").string(), InfoFileForm::Unit, content),
              InfoReadStatus::CannotOpen);
    EXPECT_EQ(ReadInformationFile(m_dir.string(), InfoFileForm::Unit, content), InfoReadStatus::CannotOpen);
    EXPECT_EQ(content.rows, before.rows);
    EXPECT_EQ(content.projectName, before.projectName);
}

TEST_F(InfoFileOnDisk, HugeFileIsReadOnlyUpToTheLimit) {
    // 3 << 20 is 3145728 bytes of 'x' on the explanation line; the read still succeeds, and
    // `reason` is printed only if it does not.
    const std::string bytes = kHead + kRows + kTexts + std::string(3 << 20, 'x');
    InformationFileContent content;
    std::string reason;
    ASSERT_EQ(ReadInformationFile(Write("huge.csv", bytes), InfoFileForm::Pc, content, &reason),
              InfoReadStatus::Ok)
        << reason;
    // Of the oversized line only the 256-character cut of an explanation line remains.
    EXPECT_EQ(content.explanation, std::string(256, 'x'));
}
