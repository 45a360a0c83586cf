// The fuzz target's seed corpus replayed with the project's own compiler
// (and its sanitizers), so the corpus stays valid input even where clang's
// libFuzzer is missing.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size);

TEST(InfoFileFuzzCorpus, EverySeedAndEveryPrefixRuns) {
    size_t seeds = 0;
    for (const auto& entry : std::filesystem::directory_iterator(QV70_FUZZ_CORPUS)) {
        SCOPED_TRACE(entry.path().string());
        std::ifstream in(entry.path(), std::ios::binary);
        const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
        // Every prefix: files cut anywhere, each in a buffer of its exact size.
        for (size_t n = 0; n <= bytes.size(); ++n) {
            const std::vector<std::uint8_t> prefix(bytes.begin(),
                                                   bytes.begin() + static_cast<std::ptrdiff_t>(n));
            ASSERT_EQ(LLVMFuzzerTestOneInput(prefix.data(), prefix.size()), 0);
        }
        ++seeds;
    }
    EXPECT_GT(seeds, 0u);
}
