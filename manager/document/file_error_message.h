// The framework's standard message for a file that cannot be opened,
// created or written, from the system's error number.
#pragma once

#include <string>

namespace qv70 {

std::string FileErrorMessage(int errorNumber, const std::string& path);

} // namespace qv70
