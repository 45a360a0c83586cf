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

constexpr std::string_view kSearchingSampleData = "Searching for sample wave data...";

} // namespace qv70::view_text
