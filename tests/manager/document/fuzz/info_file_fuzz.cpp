// Fuzz target of the information-file readers: any bytes, either form. A
// file that parses is written back and read again; the second writing must
// give the same bytes as the first (the readers and writers agree).
#include "info_file_reader.h"
#include "info_file_writer.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

using namespace qv70;

std::string Rewrite(std::string_view bytes, InfoFileForm form) {
    const auto parsed = ParseInformationText(bytes, form);
    if (!parsed)
        return {};
    PanelContent panel;
    if (form == InfoFileForm::Pc) {
        ApplyToProgrammingPanel(*parsed, panel);
        return BuildPcInformationText(panel);
    }
    ApplyToUnitPanel(*parsed, panel);
    return BuildUnitInformationText(panel);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    for (InfoFileForm form : {InfoFileForm::Pc, InfoFileForm::Unit}) {
        const std::string once = Rewrite(bytes, form);
        if (once.empty())
            continue;
        if (Rewrite(once, form) != once)
            std::abort();
    }
    return 0;
}
