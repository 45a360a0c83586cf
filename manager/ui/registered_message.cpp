/*
 * Gives each new name the next number from kFirstRegisteredMessage, in a process-wide map behind a
 * mutex.
 */
#include "registered_message.h"

#include <map>
#include <mutex>

namespace qv70 {

unsigned RegisterWindowMessage(const std::string& name) {
    static std::mutex lock;
    static std::map<std::string, unsigned> registered;
    std::lock_guard guard(lock);
    // size() is read before the insert, so the first name gets 0xC000 and the second 0xC001. A
    // repeated name keeps its number.
    const auto [it, added] =
        registered.try_emplace(name, kFirstRegisteredMessage + static_cast<unsigned>(registered.size()));
    return it->second;
}

} // namespace qv70
