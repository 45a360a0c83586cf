// Option text parsing; every rule is in the header.
#include "sweep_options.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <climits>
#include <optional>

namespace drvsweep {
namespace {

// One token of the text at *pos; *pos ends after it (and after a closing quote).
std::optional<std::string_view> NextToken(std::string_view text, std::size_t* pos) {
    // Leading spaces are skipped; only the space character separates tokens, not tabs.
    std::size_t i = *pos;
    while (i < text.size() && text[i] == ' ')
        ++i;
    // At the end of the text there is no token, which ends the caller's loop.
    if (i >= text.size()) {
        *pos = i;
        return std::nullopt;
    }
    const bool quoted = text[i] == '"';
    const std::size_t start = quoted ? i + 1 : i;
    // A quoted token ends at the next quote, an unquoted one at the next space: "\"a b\" c" gives
    // "a b", then "c".
    std::size_t end = text.find(quoted ? '"' : ' ', start);
    // Without a closing quote or trailing space the token runs to the end, and *pos stays there so
    // the next call returns nothing.
    if (end == std::string_view::npos)
        end = text.size();
    *pos = quoted && end < text.size() ? end + 1 : end;
    return text.substr(start, end - start);
}

// "instance" numbers: blanks, an optional sign, digits up to the first other
// character; no digits give 0; a number beyond int's range gives nothing.
std::optional<int> InstanceNumber(std::string_view value) {
    std::size_t i = 0;
    while (i < value.size() && std::isspace(static_cast<unsigned char>(value[i])))
        ++i;
    // The sign is noted before it is skipped; "+" and "-" alike advance past it.
    const bool negative = i < value.size() && value[i] == '-';
    if (i < value.size() && (value[i] == '-' || value[i] == '+'))
        ++i;
    long long number = 0;
    for (; i < value.size() && std::isdigit(static_cast<unsigned char>(value[i])); ++i) {
        // The loop stops past INT_MAX + 1 so long long never overflows; INT_MAX + 1 is let through
        // because its negation, INT_MIN, is valid.
        number = number * 10 + (value[i] - '0');
        if (number > static_cast<long long>(INT_MAX) + 1)
            return std::nullopt;
    }
    number = negative ? -number : number;
    // E.g. "2147483648" passes the loop but is refused here, while "-2147483648" gives INT_MIN.
    if (number > INT_MAX || number < INT_MIN)
        return std::nullopt;
    return static_cast<int>(number);
}

void SetCompatId(SweepOptions& options, std::string_view value) {
    options.strCompatId = std::string(value);
}

void SetComplete(SweepOptions& options, std::string_view) {
    // All three deletions are switched on and the instance list is cleared, which means every
    // instance.
    options.bDeleteService = options.bDeleteInf = options.bDeleteSys = true;
    options.setInstances.clear();
}

// "sys" and "inf" separated by commas; an unknown item ends the list.
void SetDeleteFile(SweepOptions& options, std::string_view value) {
    // E.g. "sys,inf" sets both; "sys,foo,inf" sets sys only, since the unknown item ends the list;
    // an empty value sets nothing.
    while (true) {
        const std::size_t comma = value.find(',');
        const std::string_view item = value.substr(0, comma);
        if (item == "sys")
            options.bDeleteSys = true;
        else if (item == "inf")
            options.bDeleteInf = true;
        else
            return;
        if (comma == std::string_view::npos)
            return;
        value.remove_prefix(comma + 1);
    }
}

void AddInstance(SweepOptions& options, std::string_view value) {
    // Clearing the set stands for every instance; a later number starts a new list.
    if (value == "all") {
        options.setInstances.clear();
        return;
    }
    // A value beyond int's range is ignored; one without digits, like "x", adds 0.
    if (const auto number = InstanceNumber(value))
        options.setInstances.insert(*number);
}

void SetDeleteService(SweepOptions& options, std::string_view) {
    options.bDeleteService = true;
}

// Pairs a key with the setter it applies; the setter gets the text after the first colon, or an
// empty value.
struct OptionKey {
    std::string_view key;
    void (*apply)(SweepOptions&, std::string_view value);
};

// Keys are matched exactly, letter case included.
constexpr std::array<OptionKey, 5> kOptionKeys{{
    {"compat_id", &SetCompatId},
    {"complete", &SetComplete},
    {"deletefile", &SetDeleteFile},
    {"instance", &AddInstance},
    {"deleteservice", &SetDeleteService},
}};

void ApplyOption(SweepOptions& options, std::string_view token) {
    // Tokens without a leading "-" or "/" are ignored.
    if (token.empty() || (token.front() != '-' && token.front() != '/'))
        return;
    token.remove_prefix(1);
    const std::size_t colon = token.find(':');
    // E.g. "/instance:3" gives key "instance" and value "3", "-complete" an empty value; the value
    // may itself hold colons.
    const std::string_view key = token.substr(0, colon);
    const std::string_view value =
        colon == std::string_view::npos ? std::string_view() : token.substr(colon + 1);
    // A key not in the table does nothing.
    for (const OptionKey& option : kOptionKeys)
        if (option.key == key)
            option.apply(options, value);
}

bool IsHostProgram(std::string_view program) {
    // Only the file name after the last slash or backslash is tested.
    const std::size_t slash = program.find_last_of("\\/");
    std::string name(slash == std::string_view::npos ? program : program.substr(slash + 1));
    // A name with no lower-case letter, e.g. "RUNDLL32.EXE", is lowered; a mixed one like
    // "RunDll32.exe" is compared as it is and does not match.
    const bool allCapital =
        std::none_of(name.begin(), name.end(), [](unsigned char c) { return std::islower(c); });
    if (allCapital)
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return char(std::tolower(c)); });
    // rfind at position 0 tests for a prefix, so "rundll32.exe" matches.
    return name.rfind("rundll32", 0) == 0;
}

} // namespace

// Tokens are applied in turn to one options value, so later ones overwrite earlier ones.
SweepOptions ParseOptionText(std::string_view text) {
    SweepOptions options;
    std::size_t pos = 0;
    while (const auto token = NextToken(text, &pos))
        ApplyOption(options, *token);
    return options;
}

std::string OptionTextOfParameterBytes(std::string_view bytes) {
    // The cut is repeated here, so callers may pass longer buffers.
    std::string text(bytes.substr(0, kParameterFileLimit));
    // Line breaks and other bytes below 0x20 become spaces, so each line of the file yields
    // separate tokens.
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x80)
            c = ' ';
    return text;
}

std::string OptionTextOfCommandLine(std::string_view commandLine) {
    std::size_t pos = 0;
    // The first token is the program; a quoted path with spaces counts as one token.
    const auto program = NextToken(commandLine, &pos);
    if (program && IsHostProgram(*program))
        NextToken(commandLine, &pos);
    // Everything after pos is kept as it is, apart from leading spaces; ParseOptionText splits it
    // later.
    std::string_view rest = commandLine.substr(pos);
    while (!rest.empty() && rest.front() == ' ')
        rest.remove_prefix(1);
    return std::string(rest);
}

} // namespace drvsweep
