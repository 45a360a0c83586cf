// Writing and copying files so that a failure never leaves one empty or
// half written: the bytes go to a new file in the same folder, which then
// takes the target's name in one step.
#pragma once

#include <cstddef>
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

// A file written in pieces that replaces `path` only when asked: the bytes
// go to a new file beside it, which Commit gives the target's name in one
// step. Until then an existing file of that name is untouched; a sibling not
// committed is removed with the object.
class FileReplacement {
public:
    // Creates the sibling; IsOpen() is false (errno says why) when it cannot.
    explicit FileReplacement(std::string path);
    ~FileReplacement();
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    bool IsOpen() const { return m_fd >= 0; }
    // The sibling's descriptor while open, for writers that copy into it.
    int Descriptor() const { return m_fd; }
    // Appends all `size` bytes; false (errno set) when they cannot be written.
    bool Write(const void* data, std::size_t size);
    // Flushes the sibling to disk and closes it; true when every byte arrived.
    bool Close();
    // Gives the closed sibling the target's name; false (the sibling kept
    // for Discard or the destructor) when that fails.
    bool Commit();
    // Removes the sibling; the target stays as it was.
    void Discard();

private:
    void StartWriteBack();

    std::string m_path;
    std::string m_tempPath; // empty once committed or discarded
    int m_fd = -1;
    std::size_t m_written = 0;     // bytes appended so far
    std::size_t m_writtenBack = 0; // bytes whose write-back to disk has been started
};

} // namespace qv70
