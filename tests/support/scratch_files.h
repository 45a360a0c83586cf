// What an unfinished write may leave beside its target: files named after it
// with a suffix ("out.wav.1a2b3c4d.tmp", "out.wav.part").
#pragma once

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace qv70::test {

inline std::vector<std::string> ScratchFilesBeside(const std::filesystem::path& target) {
    std::vector<std::string> found;
    const std::string prefix = target.filename().string() + ".";
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(target.parent_path(), error)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(prefix))
            found.push_back(name);
    }
    return found;
}

} // namespace qv70::test
