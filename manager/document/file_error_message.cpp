/*
 * Turns an errno value into a message by searching a fixed table and filling the path into the
 * text's "%s"; several numbers share one text, and any unlisted number gets the generic one.
 */
#include "file_error_message.h"

#include "document_texts.h"

#include <array>
#include <cerrno>
#include <string_view>

namespace qv70 {

namespace {

struct FileErrorText {
    int errorNumber;
    std::string_view text; // "%s": the file's path
};

constexpr std::array<FileErrorText, 9> kFileErrorTexts{{
    {ENOENT, "%s was not found."},
    {ENOTDIR, "%s contains an invalid path."},
    {EISDIR, "%s contains an invalid path."},
    {ENAMETOOLONG, "%s contains an invalid path."},
    {EACCES, "Access to %s was denied."},
    {EPERM, "Access to %s was denied."},
    {EROFS, "Access to %s was denied."},
    {ENOSPC, "Disk full while accessing %s."},
    {EDQUOT, "Disk full while accessing %s."},
}};

constexpr std::string_view kUnexpected = "An unexpected error occurred while accessing %s.";

} // namespace

std::string FileErrorMessage(int errorNumber, const std::string& path) {
    for (const FileErrorText& entry : kFileErrorTexts) {
        if (entry.errorNumber == errorNumber)
            return doc_text::Format(entry.text, path);
    }
    return doc_text::Format(kUnexpected, path);
}

} // namespace qv70
