// WorkingFolder: the program's private scratch folder for cleaned copies of
// wave files.
//
// The folder "{A037826A-BB7D-4099-992F-3B0A817AC2DE}" lives inside the user's
// temporary folder ($TMPDIR, else /tmp), which other users share: it is made
// private (mode 0700, owned by us) and refused when it is a symbolic link or
// belongs to someone else.  Each copy gets a sub-folder of its own so that
// two sources of the same file name never meet, while the copy keeps the
// file name the unit will see.  Paths handed out are registered and deleted
// on the next idle pass (DeleteRegisteredFiles); the folder is emptied and
// removed when the object is destroyed.
//
// Single-threaded: used from the thread that owns it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv70 {

class WorkingFolder {
public:
    static constexpr const char* kFolderName = "{A037826A-BB7D-4099-992F-3B0A817AC2DE}";

    // `tempRoot` is the temporary folder to work in; empty means $TMPDIR, or
    // /tmp when that is unset.  Nothing is created before Prepare().
    explicit WorkingFolder(std::string tempRoot = {});
    ~WorkingFolder();
    WorkingFolder(const WorkingFolder&) = delete;
    WorkingFolder& operator=(const WorkingFolder&) = delete;

    // Creates the folder (an existing one of ours is fine) and checks that it
    // is private.  False when it cannot be created or is not safe to use.
    bool Prepare();
    bool IsPrepared() const { return m_prepared; }
    const std::string& Path() const { return m_path; }

    // A fresh path for `fileName` inside a new private sub-folder, registered
    // (file and sub-folder) for the next idle pass.  Prepares the folder on
    // first use; nullopt when that fails or the name is not a plain file name.
    std::optional<std::string> MakeCopyPath(std::string_view fileName);

    // The idle pass: deletes every registered file and sub-folder; failures
    // are ignored (a file still open elsewhere stays until exit).
    void DeleteRegisteredFiles();

    // At exit: deletes every file directly inside the folder, the sub-folders
    // of this process and those left by processes that no longer run, then
    // removes the folder (which stays while another process still uses it).
    void RemoveFolder();

private:
    std::string m_path;
    bool m_prepared = false;
    std::vector<std::string> m_registered; // files first, then their sub-folders
};

// The user's temporary folder: $TMPDIR when set and not empty, else /tmp.
std::string UserTempFolder();

} // namespace qv70
