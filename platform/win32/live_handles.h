// The handles a family of calls gave out and has not yet closed, so that a
// stale or foreign handle is refused instead of followed.  Thread-safe; the
// objects are owned by whoever holds the handle until Take returns them.
#pragma once

#include <mutex>
#include <set>

namespace qv70::win32 {

template <typename T>
class LiveHandles {
public:
    T* Add(T* object) {
        std::lock_guard guard(m_lock);
        m_objects.insert(object);
        return object;
    }
    // The object behind a handle, or nullptr when it is not a live one.
    T* Find(const void* handle) {
        std::lock_guard guard(m_lock);
        auto found = m_objects.find(static_cast<T*>(const_cast<void*>(handle)));
        return found == m_objects.end() ? nullptr : *found;
    }
    // As Find, and the handle is closed: the caller deletes the object.
    T* Take(const void* handle) {
        std::lock_guard guard(m_lock);
        auto found = m_objects.find(static_cast<T*>(const_cast<void*>(handle)));
        if (found == m_objects.end())
            return nullptr;
        T* object = *found;
        m_objects.erase(found);
        return object;
    }

private:
    std::mutex m_lock;
    std::set<T*> m_objects;
};

} // namespace qv70::win32
