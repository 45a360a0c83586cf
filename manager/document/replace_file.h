// Writing a file so that a failure never leaves it empty or half written:
// the bytes go to a new file in the same folder, which then replaces the
// target in one rename.
#pragma once

#include <string>
#include <string_view>

namespace qv70 {

// Writes `bytes` to `path`, replacing an existing file (also a read-only
// one, as the program clears that attribute before it saves). On failure
// the old file is untouched, no temporary file is left behind and
// `reason` (if given) says why.
bool ReplaceFileContents(const std::string& path, std::string_view bytes, std::string* reason = nullptr);

} // namespace qv70
