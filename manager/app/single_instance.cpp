/*
 * Takes an exclusive lock file for each user, for the single-instance rule, and picks the folder
 * the file lives in.
 */
#include "single_instance.h"

#include "working_folder.h"

#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qv70 {

SingleInstanceLock::~SingleInstanceLock() {
    ::close(m_fd);
}

std::unique_ptr<SingleInstanceLock> SingleInstanceLock::Acquire(const std::string& folder,
                                                                const std::string& name) {
    // The file name carries the user id: in a shared temporary folder users
    // must not lock each other out.
    const std::string path = folder + "/" + name + "-" + std::to_string(::getuid()) + ".lock";
    // O_NOFOLLOW refuses a symbolic link at the path, and mode 0600 keeps a new file to the user.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return nullptr;
    struct stat info {};
    const bool ours = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::getuid();
    // LOCK_NB makes a lock held elsewhere fail at once instead of waiting; the lock lasts until
    // the destructor closes the descriptor.
    if (!ours || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<SingleInstanceLock>(new SingleInstanceLock(fd, path));
}

std::string SingleInstanceFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // An empty variable counts as unset.
    if (runtime != nullptr && *runtime != '\0')
        return runtime;
    return UserTempFolder();
}

} // namespace qv70
