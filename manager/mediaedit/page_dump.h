// How the editor shows a page: the 512 data bytes as a hex dump and the
// fields of the 16-byte redundant area (multi-byte fields low byte first).
#pragma once

#include "media_geometry.h"

#include <span>
#include <string>

namespace qv70 {

struct RedundantField {
    const char* caption; // the field's label in the editor
    int offset;          // within the redundant area
    int length;          // bytes; shown as 2 x length hex digits
};

// In the order of the editor's fields.
inline constexpr RedundantField kRedundantFields[] = {
    {"Data status", 4, 1},      {"Block status", 5, 1}, {"Block address 1", 6, 2},
    {"Block address 2", 11, 2}, {"ECC 1", 13, 3},       {"ECC 2", 8, 3},
};
inline constexpr std::size_t kRedundantFieldCount = std::size(kRedundantFields);

// The data bytes as 32 lines of 16, each "%03X :" with its first offset and
// then " %02X" per byte, every line ended by `lineEnd`.
std::string PageDumpText(const CardPage& page, const char* lineEnd = "\r\n");
std::string RedundantFieldText(const CardPage& page, const RedundantField& field);

} // namespace qv70
