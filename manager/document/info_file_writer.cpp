/*
 * Builds the information file's bytes from a PanelContent. HeadLines writes the 13 lines the three
 * forms share: the header with one interval digit per slot, the model, the column line, the four
 * rows, then the project, creator and explanation labels with their values. The PC form then
 * splits the explanation into its non-empty lines, each cut to 256 characters. The unit form
 * writes the explanation as stored and the fresh form writes none. Every form ends with
 * kEndOfFileMark and no break after it.
 */
#include "info_file_writer.h"

#include "info_file_layout.h"

namespace qv70 {

namespace {

void AppendLine(std::string& out, std::string_view line) {
    out += line;
    out += kLineBreak;
}

// Single-line fields never carry a line break into the file: one would
// shift every later line for the readers.
std::string RowLine(size_t slotIndex, const SlotRow& row) {
    std::string line = std::to_string(slotIndex + 1);
    for (const std::string_view field : {std::string_view(row.fileName), std::string_view(row.size),
                                         std::string_view(row.time), IntervalText(row.interval)}) {
        line += ',';
        // File name, size, time and interval text are cut only at their first CR or LF; only the
        // comment has a length limit.
        line += FirstLine(field, std::string::npos);
    }
    line += ',';
    line += FirstLine(row.comment, kMaxNameChars);
    return line;
}

// Lines 1 to 13: everything before the explanation.
std::string HeadLines(const PanelContent& panel) {
    std::string out;
    std::string first(kHeaderText);
    // Intervals outside the list are written as 9, so intervals 2, -1, 9 and 0 give the digits
    // "2990".
    for (const SlotRow& row : panel.rows)
        first += static_cast<char>('0' + ListedIntervalOrNoRepeat(row.interval));
    AppendLine(out, first);
    AppendLine(out, kModelLabel);
    AppendLine(out, FirstLine(panel.model, kMaxNameChars));
    AppendLine(out, kColumnsLine);
    for (size_t i = 0; i < panel.rows.size(); ++i)
        AppendLine(out, RowLine(i, panel.rows[i]));
    AppendLine(out, kProjectLabel);
    AppendLine(out, FirstLine(panel.projectName, kMaxNameChars));
    AppendLine(out, kCreatorLabel);
    AppendLine(out, FirstLine(panel.creator, kMaxNameChars));
    AppendLine(out, kExplanationLabel);
    return out;
}

} // namespace

std::string BuildPcInformationText(const PanelContent& panel) {
    std::string out = HeadLines(panel);
    std::string_view rest = panel.explanation;
    while (!rest.empty()) {
        // The text "a\r\n\r\nb" is traced as follows: "a" is written, end is 1 and CR LF matches,
        // so the next line starts at 3. In "\r\nb" the empty line is skipped and the next line
        // starts at 2. Then "b" is written and the search ends at npos.
        const size_t end = rest.find_first_of("\r\n");
        const std::string_view line = rest.substr(0, end);
        if (!line.empty())
            AppendLine(out, line.substr(0, kMaxExplanationChars));
        if (end == std::string_view::npos)
            break;
        // CR LF is one break; a lone CR or LF is one too.
        const size_t next = rest.compare(end, 2, kLineBreak) == 0 ? end + 2 : end + 1;
        rest.remove_prefix(next);
    }
    out += kEndOfFileMark;
    return out;
}

std::string BuildUnitInformationText(const PanelContent& panel) {
    std::string out = HeadLines(panel);
    AppendLine(out, panel.explanation);
    out += kEndOfFileMark;
    return out;
}

std::string BuildFreshUnitInformationText(std::string_view model) {
    PanelContent fresh;
    fresh.model = std::string(model);
    // A default PanelContent has reset rows, so every interval digit is 9 and every row reads "(no
    // file)",0,0.
    std::string out = HeadLines(fresh);
    out += kEndOfFileMark;
    return out;
}

} // namespace qv70
