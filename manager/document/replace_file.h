// Writing and copying files so that a failure never leaves one empty or
// half written: the bytes go to a new file in the same folder, which then
// takes the target's name in one step.
#pragma once

#include <string>
#include <string_view>

namespace qv70 {

// Writes `bytes` to `path`, replacing an existing file (also a read-only
// one, as the program clears that attribute before it saves). On failure
// the old file is untouched, no temporary file is left behind and
// `reason` (if given) and errno say why.
bool ReplaceFileContents(const std::string& path, std::string_view bytes, std::string* reason = nullptr);

// Copies `source` to `destination` unless `destination` exists (then false,
// errno EEXIST, and nothing is touched). A failed copy leaves no partial
// destination; `reason` and errno say why.
bool CopyFileIfAbsent(const std::string& source, const std::string& destination,
                      std::string* reason = nullptr);

} // namespace qv70
