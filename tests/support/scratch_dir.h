// A scratch folder of its own for one test, removed with its content after it.
#pragma once

#include <string>

namespace qv70::test {

class ScratchDir {
public:
    // Creates <root>/<suite>.<test>.<pid> (fresh: an old one is removed first).
    explicit ScratchDir(const std::string& root);
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& Path() const { return m_path; }
    // Path() + "/" + name.
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// Whole-file helpers for tests.
std::string ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::string& bytes);
bool FileExists(const std::string& path);

} // namespace qv70::test
