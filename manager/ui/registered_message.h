// Window messages registered by name: the same name gives the same identifier
// for the life of the process, in the range the platform reserves for them.
#pragma once

#include <string>

namespace qv70 {

inline constexpr unsigned kFirstRegisteredMessage = 0xC000;

unsigned RegisterWindowMessage(const std::string& name);

} // namespace qv70
