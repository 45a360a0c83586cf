// The texts the main view shows itself; the device operations' texts are in
// device_texts.h, the document's in document_texts.h.
#pragma once

#include <string_view>

namespace qv70::view_text {

constexpr std::string_view kFormatQuestion = "Format Sonorelay?";
// After a good format, by model.
constexpr std::string_view kWriteDefaultChime = "Write default Chime file. OK?";
constexpr std::string_view kWriteDefaultBgm = "Write default BGM file. OK?";
constexpr std::string_view kWriteDefaultMedia = "Write default media file. OK?";

// The file link dialog.
constexpr std::string_view kLinkTitle = "File link";
constexpr std::string_view kLinkStart = "Start";
constexpr std::string_view kLinkEnd = "End";
constexpr std::string_view kLinkFirstFile = "1st file";
constexpr std::string_view kLinkSecondFile = "2nd file";
constexpr std::string_view kLinkCreatedFile = "Created file";
constexpr std::string_view kLinkBrowse = "Browse";
constexpr std::string_view kFailedToLinkFiles = "Failed to link files.";
constexpr std::string_view kSearchingSampleData = "Searching for sample wave data...";

} // namespace qv70::view_text
