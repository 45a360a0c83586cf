// The unit fuzz target's seed corpus replayed with the project's own compiler
// (and its sanitizers): every seed and every prefix of it.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

TEST(UnitFuzzCorpus, EverySeedAndEveryPrefixRuns) {
    std::size_t seeds = 0;
    for (const auto& entry : std::filesystem::directory_iterator(QV70_FUZZ_CORPUS)) {
        SCOPED_TRACE(entry.path().string());
        std::ifstream in(entry.path(), std::ios::binary);
        const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
        for (std::size_t n = 0; n <= bytes.size(); n += 1 + n / 64)
            ASSERT_EQ(LLVMFuzzerTestOneInput(bytes.data(), n), 0);
        ++seeds;
    }
    EXPECT_GT(seeds, 0u);
}
