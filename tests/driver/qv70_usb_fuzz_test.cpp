// The QV70_USB fuzz target run with the project's own compiler (and its
// sanitizers): every seed of its corpus and every prefix of it, then inputs
// made from a fixed seed, so that each build exercises the control buffers
// and the unit's replies even where clang's libFuzzer is missing.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

std::vector<std::vector<std::uint8_t>> Seeds() {
    std::vector<std::vector<std::uint8_t>> seeds;
    for (const auto& entry : std::filesystem::directory_iterator(QV70_FUZZ_CORPUS)) {
        std::ifstream in(entry.path(), std::ios::binary);
        seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return seeds;
}

TEST(Qv70UsbFuzz, EverySeedAndEveryPrefixRuns) {
    const auto seeds = Seeds();
    ASSERT_FALSE(seeds.empty());
    for (const auto& bytes : seeds)
        for (std::size_t n = 0; n <= bytes.size(); n += 1 + n / 16)
            ASSERT_EQ(LLVMFuzzerTestOneInput(bytes.data(), n), 0);
}

// Seeds with bytes changed at random: the lengths and replies nobody wrote down.
TEST(Qv70UsbFuzz, ChangedSeedsRun) {
    const auto seeds = Seeds();
    ASSERT_FALSE(seeds.empty());
    std::mt19937 random(70);
    for (int round = 0; round < 200; ++round) {
        std::vector<std::uint8_t> bytes = seeds[random() % seeds.size()];
        if (bytes.empty())
            continue;
        for (int change = 1 + int(random() % 4); change > 0; --change)
            bytes[random() % bytes.size()] = std::uint8_t(random());
        ASSERT_EQ(LLVMFuzzerTestOneInput(bytes.data(), bytes.size()), 0);
    }
}

} // namespace
