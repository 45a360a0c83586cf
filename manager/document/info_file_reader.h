// Readers of the information file. Both accept the PC form and the unit
// form; they differ in one point: the unit reader stops after line 1 when
// line 2 is a header line again.
#pragma once

#include "panel_content.h"

#include <optional>
#include <string>
#include <string_view>

namespace qv70 {

enum class InfoFileForm { Pc, Unit };

// What a reader takes from a file. Rows carry the intervals of line 1.
struct InformationFileContent {
    std::array<SlotRow, kSlotCount> rows{};
    // False when a unit file ended after line 1 (its second line was a
    // header again): only the intervals were read.
    bool hasBody = true;
    std::string model; // as read; applied only when it is a known model
    std::string projectName;
    std::string creator;
    std::string explanation; // lines joined with CR LF
};

// Parses a file's bytes; nothing when line 1 is not an information file's.
//
// Reading choices, all for hand-made or damaged files (the writers never
// produce them):
//  - a line is read whole and cut to its field's limit, so a long line
//    never shifts the lines after it;
//  - an interval digit that is missing or not "0" to "9" reads as 9
//    ("(no repeat)");
//  - a missing line reads as empty, a missing row as a reset row;
//  - a row's missing fields are empty; an empty file name reads as
//    "(no file)", a size or time that is not decimal as "0";
//  - a file name that is not a plain name ("..\x.wav", "C:\x", "a/b")
//    resets the row (its comment stays): the document never joins such a
//    name to a project folder.
std::optional<InformationFileContent> ParseInformationText(std::string_view bytes, InfoFileForm form);

enum class InfoReadStatus {
    Ok,
    CannotOpen,          // the file could not be opened or read
    NotAnInformationFile // line 1 is wrong: the system says "Error"
};

// Reads a file (at most kMaxInformationFileBytes of it) and parses it.
// On failure `content` is untouched and `reason` (if given) says why;
// after CannotOpen errno holds the system's error number.
InfoReadStatus ReadInformationFile(const std::string& path, InfoFileForm form,
                                   InformationFileContent& content, std::string* reason = nullptr);

// Opening a project's file into the programming panel: intervals, rows,
// texts, and the model when it is one of the known models.
void ApplyToProgrammingPanel(const InformationFileContent& content, PanelContent& panel);

// Reading a unit's file into the unit panel: intervals; rows and texts only
// when the file had a body. The unit's model comes from the unit itself.
void ApplyToUnitPanel(const InformationFileContent& content, PanelContent& panel);

} // namespace qv70
