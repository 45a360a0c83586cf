// Two small file services: copy with overwrite, file size.
#pragma once

#include <cstdint>
#include <string>

namespace qv70 {

// Copies `source` over `destination`.  The same file under two spellings is
// success without a copy.  A read-only destination of ours is made writable
// and copied once more.  A failed copy leaves no partial destination.
bool CopyFileReplacing(const std::string& source, const std::string& destination);

// The low 32 bits of a regular file's size; 0 when it cannot be examined.
std::uint32_t GetFileSizeBytes(const std::string& path);

} // namespace qv70
