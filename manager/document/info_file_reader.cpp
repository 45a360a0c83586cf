/*
 * Reads an information file in two stages: ReadFileHead loads up to kMaxInformationFileBytes of a
 * regular file, then ParseInformationText walks its lines in a fixed order, taking every slot's
 * interval from the header line. Label lines are skipped by position and never checked.
 * ApplyToProgrammingPanel copies the result over the whole panel, while ApplyToUnitPanel always
 * takes the intervals but the rest only when the file has a body.
 */
#include "info_file_reader.h"

#include "info_file_layout.h"
#include "text_mode_lines.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qv70 {

namespace {

bool IsHeaderLine(std::string_view line) {
    // Only the first kHeaderMatchChars characters are compared, so the blank and the digits after
    // them may be anything.
    return line.substr(0, kHeaderMatchChars) == kHeaderText.substr(0, kHeaderMatchChars);
}

IntervalIndex IntervalDigit(std::string_view line, size_t slotIndex) {
    // The header text is 29 characters long, so slot 0's digit sits at index 29: "...file 1203"
    // gives 1, 2, 0 and 3, while a short line or a non-digit gives kNoRepeat.
    const size_t at = kIntervalDigitsOffset + slotIndex;
    if (at >= line.size() || line[at] < '0' || line[at] > '9')
        return kNoRepeat;
    return line[at] - '0';
}

bool IsDecimal(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string Cut(std::string_view text, size_t maxChars) {
    return std::string(text.substr(0, maxChars));
}

// "n,name,size,time,interval text,comment": the comment runs to the end of
// the line, commas included. Missing fields stay empty. `row` comes in as a
// reset row and stays one (but for its comment) when the name is empty or
// not a plain file name.
void ReadRow(std::string_view line, SlotRow& row) {
    std::array<std::string_view, 5> fields{};
    std::string_view rest = line;
    bool haveComment = true;
    // The line splits at its first five commas: "1,A.WAV,120,15,1,hi, there" gives the fields "1",
    // "A.WAV", "120", "15" and "1", plus the comment "hi, there". With fewer commas, the later
    // fields stay empty and there is no comment.
    for (std::string_view& field : fields) {
        const size_t comma = rest.find(',');
        field = rest.substr(0, comma);
        if (comma == std::string_view::npos) {
            rest = {};
            haveComment = false;
            break;
        }
        rest.remove_prefix(comma + 1);
    }
    const std::string_view name = fields[1];
    row.comment = haveComment ? Cut(rest, kMaxNameChars) : std::string();
    if (IsEmptySlotName(name) || !IsPlainFileName(name))
        return;
    // The row's own interval field is never read, because intervals come from the header; a size
    // or time that is not plain digits becomes "0".
    row.fileName = std::string(name);
    row.size = IsDecimal(fields[2]) ? std::string(fields[2]) : "0";
    row.time = IsDecimal(fields[3]) ? std::string(fields[3]) : "0";
}

std::string ReadExplanation(TextModeLines& lines) {
    std::string explanation;
    bool first = true;
    while (const auto line = lines.Next()) {
        if (!first)
            explanation += kLineBreak;
        // Each line is cut on its own, and the lines are joined with CRLF.
        explanation += line->substr(0, kMaxExplanationChars);
        first = false;
    }
    return explanation;
}

// Up to `limit` bytes from the start of a regular file; errno says why not.
bool ReadFileHead(const std::string& path, size_t limit, std::string& bytes) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    const bool examined = ::fstat(fd, &st) == 0;
    if (!examined || !S_ISREG(st.st_mode)) {
        // A directory reports EISDIR and any other non-regular file EINVAL, so the caller's
        // message can tell them apart; close may change errno, which is why it is saved and
        // restored.
        const int saved = examined ? (S_ISDIR(st.st_mode) ? EISDIR : EINVAL) : errno;
        ::close(fd);
        errno = saved;
        return false;
    }
    // The buffer is sized from the file's size, capped at the limit; if the file shrinks, the loop
    // stops at end of file and the string is cut to what was read.
    bytes.resize(std::min<size_t>(limit, static_cast<size_t>(st.st_size)));
    size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int saved = errno;
            ::close(fd);
            errno = saved;
            return false;
        }
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
    }
    bytes.resize(got);
    ::close(fd);
    return true;
}

} // namespace

std::optional<InformationFileContent> ParseInformationText(std::string_view bytes, InfoFileForm form) {
    TextModeLines lines(bytes);
    const std::string_view first = lines.NextOrEmpty();
    if (!IsHeaderLine(first))
        return std::nullopt;

    InformationFileContent content;
    for (size_t i = 0; i < content.rows.size(); ++i)
        content.rows[i].interval = IntervalDigit(first, i);

    const auto second = lines.Next(); // "Model:"
    // In unit form, a second header line means the file holds intervals only, and hasBody false
    // tells ApplyToUnitPanel so.
    if (form == InfoFileForm::Unit && second && IsHeaderLine(*second)) {
        content.hasBody = false;
        return content;
    }
    content.model = Cut(lines.NextOrEmpty(), kMaxNameChars);
    lines.Next(); // the column line
    for (SlotRow& row : content.rows) {
        const auto line = lines.Next();
        if (line)
            ReadRow(*line, row);
    }
    lines.Next(); // "Project:"
    content.projectName = Cut(lines.NextOrEmpty(), kMaxNameChars);
    lines.Next(); // "Creater:"
    content.creator = Cut(lines.NextOrEmpty(), kMaxNameChars);
    lines.Next(); // "Explanation:"
    content.explanation = ReadExplanation(lines);
    return content;
}

InfoReadStatus ReadInformationFile(const std::string& path, InfoFileForm form,
                                   InformationFileContent& content, std::string* reason) {
    std::string bytes;
    if (!ReadFileHead(path, kMaxInformationFileBytes, bytes)) {
        if (reason)
            *reason = std::strerror(errno);
        return InfoReadStatus::CannotOpen;
    }
    const auto parsed = ParseInformationText(bytes, form);
    if (!parsed) {
        if (reason)
            *reason =
                "the first line is not \"" + std::string(kHeaderText.substr(0, kHeaderMatchChars)) + "\"";
        return InfoReadStatus::NotAnInformationFile;
    }
    // content is assigned only on success; after either failure it keeps whatever the caller
    // passed in.
    content = *parsed;
    return InfoReadStatus::Ok;
}

void ApplyToProgrammingPanel(const InformationFileContent& content, PanelContent& panel) {
    panel.rows = content.rows;
    // An unknown model leaves the panel's model as it was, while every other field is replaced,
    // empty ones included.
    if (IsKnownModel(content.model))
        panel.model = content.model;
    panel.projectName = content.projectName;
    panel.creator = content.creator;
    panel.explanation = content.explanation;
}

void ApplyToUnitPanel(const InformationFileContent& content, PanelContent& panel) {
    for (size_t i = 0; i < panel.rows.size(); ++i)
        panel.rows[i].interval = content.rows[i].interval;
    if (!content.hasBody)
        return;
    for (size_t i = 0; i < panel.rows.size(); ++i) {
        const SlotRow& from = content.rows[i];
        SlotRow& to = panel.rows[i];
        to.fileName = from.fileName;
        to.size = from.size;
        to.time = from.time;
        to.comment = from.comment;
    }
    panel.projectName = content.projectName;
    panel.creator = content.creator;
    panel.explanation = content.explanation;
}

} // namespace qv70
