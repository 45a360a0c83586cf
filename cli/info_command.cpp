// qv70 info show FILE [--unit-form] [--json]: what an information file holds,
// as the manager's PC reader (or the device layer's unit reader) reads it.
#include "ansi_text.h"
#include "command_outcome.h"
#include "common_options.h"
#include "info_file_reader.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <iostream>
#include <memory>

namespace qv70::cli {

namespace {

// Held in a shared_ptr that the callback captures, so the fields CLI11 writes into outlive
// SetupInfoCommand.
struct InfoShowOptions {
    std::string file;
    bool unitForm = false;
};

// Text fields are converted from ANSI to UTF-8 for JSON; intervals go in their own array, one per
// row in row order. nlohmann::json keeps object keys sorted, not in the order written here.
nlohmann::json ContentAsJson(const InformationFileContent& content) {
    nlohmann::json intervals = nlohmann::json::array();
    nlohmann::json rows = nlohmann::json::array();
    for (const SlotRow& row : content.rows) {
        intervals.push_back(row.interval);
        rows.push_back({{"file", AnsiToUtf8(row.fileName)},
                        {"size", AnsiToUtf8(row.size)},
                        {"time", AnsiToUtf8(row.time)},
                        {"comment", AnsiToUtf8(row.comment)}});
    }
    return {{"intervals", intervals},
            {"model", AnsiToUtf8(content.model)},
            {"rows", rows},
            {"project", AnsiToUtf8(content.projectName)},
            {"creator", AnsiToUtf8(content.creator)},
            {"explanation", AnsiToUtf8(content.explanation)}};
}

// Text for the terminal: UTF-8, a NUL byte shown as "\0" so that it does
// not end the field.
std::string Shown(std::string_view ansi) {
    // Conversion comes first, then each NUL in the UTF-8 text becomes the two characters backslash
    // and zero.
    std::string text;
    for (char c : AnsiToUtf8(ansi))
        text += c == '\0' ? std::string("\\0") : std::string(1, c);
    return text;
}

void PrintContent(const InformationFileContent& content) {
    std::printf("Model:       %s\n", Shown(content.model).c_str());
    std::printf("Project:     %s\n", Shown(content.projectName).c_str());
    std::printf("Creator:     %s\n", Shown(content.creator).c_str());
    // Only the intervals were read in this case, so the other row fields print as whatever the
    // reader left in them.
    if (!content.hasBody)
        std::printf("(the second line is a header line again: only the intervals were read)\n");
    std::printf("%-4s %-14s %9s %9s %-12s %s\n", "Slot", "File", "Size(KB)", "Time(s)", "Interval",
                "Comment");
    // The table numbers rows from 1, while the JSON form has no slot numbers at all.
    for (size_t i = 0; i < content.rows.size(); ++i) {
        const SlotRow& row = content.rows[i];
        std::printf("%-4zu %-14s %9s %9s %-12s %s\n", i + 1, Shown(row.fileName).c_str(),
                    Shown(row.size).c_str(), Shown(row.time).c_str(),
                    std::string(IntervalText(row.interval)).c_str(), Shown(row.comment).c_str());
    }
    std::printf("Explanation:\n");
    if (content.explanation.empty())
        return;
    // The explanation is split on CRLF, one indented line each; "a\r\nb" prints "  a" and "  b",
    // and a trailing CRLF yields a final empty line.
    std::string_view rest = content.explanation;
    for (;;) {
        const size_t end = rest.find("\r\n");
        std::printf("  %s\n", Shown(rest.substr(0, end)).c_str());
        if (end == std::string_view::npos)
            break;
        // Skips the two bytes of the CRLF that ended the printed piece.
        rest.remove_prefix(end + 2);
    }
}

void RunInfoShow(const InfoShowOptions& opts) {
    const InfoFileForm form = opts.unitForm ? InfoFileForm::Unit : InfoFileForm::Pc;
    InformationFileContent content;
    std::string reason;
    // Any status other than Ok fails with the reader's reason; --unit-form chooses the unit reader
    // instead of the PC one.
    if (ReadInformationFile(opts.file, form, content, &reason) != InfoReadStatus::Ok)
        Fail("qv70: " + opts.file + ": invalid: " + reason);
    if (SharedFlags().json)
        std::cout << ContentAsJson(content).dump(2) << '\n';
    else
        PrintContent(content);
}

} // namespace

void SetupInfoCommand(CLI::App& app) {
    CLI::App* info = app.add_subcommand("info", "Information files (\"QV70.CSV\")");
    // A bare "qv70 info" is a usage error, since show is its only subcommand.
    info->require_subcommand(1);
    CLI::App* show =
        info->add_subcommand("show", "Print what an information file holds, or why it is invalid");
    auto opts = std::make_shared<InfoShowOptions>();
    show->add_option("FILE", opts->file, "The information file")->required();
    show->add_flag("--unit-form", opts->unitForm, "Read it as the unit's copy is read");
    BindCommand(*show, kFlagJson, [opts] { RunInfoShow(*opts); });
}

} // namespace qv70::cli
