// The single-instance lock ("Velta_SonoRelay_App"): a lock on a file in the
// user's runtime folder. The lock belongs to the process, so one that crashed
// leaves nothing stuck: the system drops its lock when it dies.
#pragma once

#include <memory>
#include <string>

namespace qv70 {

inline constexpr const char* kSingleInstanceName = "Velta_SonoRelay_App";

class SingleInstanceLock {
public:
    ~SingleInstanceLock();
    SingleInstanceLock(const SingleInstanceLock&) = delete;
    SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

    // The lock, or nullptr when another process holds it or the lock file
    // cannot be made safely (a symbolic link, another user's file).
    static std::unique_ptr<SingleInstanceLock> Acquire(const std::string& folder,
                                                       const std::string& name = kSingleInstanceName);

    const std::string& Path() const { return m_path; }

private:
    SingleInstanceLock(int fd, std::string path) : m_fd(fd), m_path(std::move(path)) {}

    int m_fd;
    std::string m_path;
};

// Where the lock lives: $XDG_RUNTIME_DIR (private to the user by the
// system's rule), else the user's temporary folder.
std::string SingleInstanceFolder();

} // namespace qv70
