/*
 * Gives each test a fresh folder named after its suite, test and process id, and removes it with
 * all its content when the guard goes. The file helpers read, overwrite and probe whole files as
 * raw bytes.
 */
#include "scratch_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace qv70::test {

namespace fs = std::filesystem;

ScratchDir::ScratchDir(const std::string& root) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Outside a running test the name is "scratch". Slashes, as in parameterized test names,
    // become underscores so the name stays one folder.
    std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "scratch";
    for (char& c : name) {
        if (c == '/')
            c = '_';
    }
    m_path = root + "/" + name + "." + std::to_string(getpid());
    // Removing first drops anything left under the same name by an earlier run.
    fs::remove_all(m_path);
    fs::create_directories(m_path);
}

ScratchDir::~ScratchDir() {
    std::error_code ec;
    // Tests may leave read-only entries behind; make them removable first.
    for (auto it = fs::recursive_directory_iterator(m_path, ec); !ec && it != fs::end(it); it.increment(ec)) {
        if (!it->is_symlink())
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(m_path, ec);
}

std::string ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

bool FileExists(const std::string& path) {
    std::error_code ec;
    // symlink_status keeps a dangling link counting as existing.
    return fs::exists(fs::symlink_status(path, ec));
}

} // namespace qv70::test
