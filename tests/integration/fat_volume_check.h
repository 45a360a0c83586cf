// The outside check of a card's FAT volume: fsck.fat finds nothing to mend
// and mtools lists exactly the expected files in its root.
#pragma once

#include "run_process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>

namespace qv70::test {

// `image` (a FAT volume image) passes fsck.fat and its root holds exactly `names`.
inline void ExpectCleanFatVolume(const std::string& image, const std::set<std::string>& names) {
    const auto fsck = RunProcess("fsck.fat -n " + ShellQuote(image) + " 2>&1");
    EXPECT_EQ(fsck.exitCode, 0) << fsck.output;
    const auto mdir = RunProcess("MTOOLS_SKIP_CHECK=1 mdir -b -i " + ShellQuote(image) + " :: 2>&1");
    ASSERT_EQ(mdir.exitCode, 0) << mdir.output;
    std::set<std::string> listed;
    std::istringstream lines(mdir.output);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty())
            listed.insert(std::filesystem::path(line).filename().string());
    EXPECT_EQ(listed, names);
}

// The FAT volume of the card image `card`, extracted to `image` by the program `cli`
// (`qv70 sim fat-image`), passes ExpectCleanFatVolume.
inline void ExpectCleanCardImage(const std::string& cli, const std::string& card, const std::string& image,
                                 const std::set<std::string>& names) {
    const auto extract = RunProcess(ShellQuote(cli) + " sim fat-image " + ShellQuote(card) + " " +
                                    ShellQuote(image) + " 2>&1");
    ASSERT_EQ(extract.exitCode, 0) << extract.output;
    ExpectCleanFatVolume(image, names);
}

} // namespace qv70::test
