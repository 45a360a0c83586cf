// The bytes of the PC form and the unit form, exactly as stored files and
// units expect them.
#include "info_file_writer.h"

#include <gtest/gtest.h>

using namespace qv70;

namespace {

// The exact bytes for a panel with only its model set: the header line, the model, the column
// titles, four empty slots that each write as (no file) with zeros and (no repeat), then the three
// labelled fields with empty values. Each test appends the explanation part and the final 0x1A
// byte.
const std::string kEmptyHead = "QV-70series information file 9999\r\n"
                               "Model:\r\n"
                               "QV-70A\r\n"
                               "No.,FILENAME,size(KByte),time(sec),Interval,comment\r\n"
                               "1,(no file),0,0,(no repeat),\r\n"
                               "2,(no file),0,0,(no repeat),\r\n"
                               "3,(no file),0,0,(no repeat),\r\n"
                               "4,(no file),0,0,(no repeat),\r\n"
                               "Project:\r\n"
                               "\r\n"
                               "Creater:\r\n"
                               "\r\n"
                               "Explanation:\r\n";

PanelContent FilledPanel() {
    PanelContent p;
    p.model = "MC-70QV";
    // Row fields go in the order file name, size in KB, time in seconds, interval index and
    // comment. As kFilledHead shows, index 1 writes 5sec and 8 writes 1hour, and the comma inside
    // the comment is written as it stands.
    p.rows[0] = {"CHIME.WAV", "87", "1", 1, "door, front"};
    p.rows[2] = {"BGM1.WAV", "5168", "60", 8, ""};
    // A slot with no file but interval 0 still writes (no file), yet keeps 0sec, so the interval
    // column is written even where no file is set.
    p.rows[3].interval = 0;
    p.projectName = "Shop";
    p.creator = "Ann";
    // The blank middle line is what tells the two forms apart: the PC form drops it, the unit form
    // keeps it.
    p.explanation = "first\r\n\r\nthird";
    return p;
}

// With model MC-70QV the first line ends in 1980 rather than the 9999 that QV-70A and an unset
// model give.
const std::string kFilledHead = "QV-70series information file 1980\r\n"
                                "Model:\r\n"
                                "MC-70QV\r\n"
                                "No.,FILENAME,size(KByte),time(sec),Interval,comment\r\n"
                                "1,CHIME.WAV,87,1,5sec,door, front\r\n"
                                "2,(no file),0,0,(no repeat),\r\n"
                                "3,BGM1.WAV,5168,60,1hour,\r\n"
                                "4,(no file),0,0,0sec,\r\n"
                                "Project:\r\n"
                                "Shop\r\n"
                                "Creater:\r\n"
                                "Ann\r\n"
                                "Explanation:\r\n";

} // namespace

TEST(InfoFileWriter, EmptyPanelAndFreshForm) {
    PanelContent empty;
    empty.model = "QV-70A";
    EXPECT_EQ(BuildPcInformationText(empty), kEmptyHead + "\x1A");
    EXPECT_EQ(BuildFreshUnitInformationText("QV-70A"), kEmptyHead + "\x1A");
    // The unit form writes the (empty) explanation as one line.
    EXPECT_EQ(BuildUnitInformationText(empty), kEmptyHead + "\r\n\x1A");
}

TEST(InfoFileWriter, PcFormDropsEmptyExplanationLinesUnitFormKeepsThem) {
    const PanelContent p = FilledPanel();
    EXPECT_EQ(BuildPcInformationText(p), kFilledHead + "first\r\nthird\r\n\x1A");
    EXPECT_EQ(BuildUnitInformationText(p), kFilledHead + "first\r\n\r\nthird\r\n\x1A");
}

TEST(InfoFileWriter, FieldsNeverBreakTheLineStructure) {
    PanelContent p;
    // Fields that are too long or hold line breaks are cut: the project name and the comment to a
    // first line of 128 bytes, the creator to its first line, and the explanation to 256 bytes per
    // line, with lone LF and lone CR both rewritten as CRLF.
    p.projectName = std::string(130, 'P') + "\r\nsecond line";
    p.creator = "Bob\nand more";
    p.rows[1].comment = std::string(140, 'c');
    p.rows[1].interval = 42; // no list entry: written back as 9
    p.explanation = std::string(300, 'e') + "\nlf only\rcr only";
    const std::string text = BuildPcInformationText(p);

    EXPECT_EQ(text.substr(0, 34), "QV-70series information file 9999\r");
    EXPECT_NE(text.find("2,(no file),0,0,(no repeat)," + std::string(128, 'c') + "\r\n"), std::string::npos);
    EXPECT_NE(text.find("Project:\r\n" + std::string(128, 'P') + "\r\nCreater:\r\nBob\r\n"),
              std::string::npos);
    EXPECT_NE(text.find("Explanation:\r\n" + std::string(256, 'e') + "\r\nlf only\r\ncr only\r\n\x1A"),
              std::string::npos);
    EXPECT_EQ(text.back(), '\x1A');
}
