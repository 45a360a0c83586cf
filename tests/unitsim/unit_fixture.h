// A scratch folder and a simulated unit with a fresh card in it.
#pragma once

#include "scratch_dir.h"
#include "sim_unit.h"
#include "unit_host.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

namespace qv70::unitsim::test {

// The unit tests' scratch folders live under this root.
inline const std::string kScratchRoot = QV70_TEST_TMP "/unitsim";

inline std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
    std::mt19937 gen(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v)
        b = uint8_t(gen());
    return v;
}

class UnitFixture : public ::testing::Test {
protected:
    // Makes the unit (its card created and formatted) and starts it.
    SimUnit& MakeUnit(uint32_t sizeMb = 16, uint8_t model = 4, bool protect = false) {
        UnitConfig config;
        config.modelCode = model;
        config.unitNumber = 3;
        config.sizeMb = sizeMb;
        config.cardPath = CardPath();
        config.writeProtect = protect;
        config.firmwareVersion = 512;
        config.sourceFile = "test.conf";
        config.sourceLine = 1;
        m_unit = SimUnit::Create(config);
        m_now = 0;
        m_unit->SetClock([this] { return m_now; });
        m_host = std::make_unique<UnitHost>(*m_unit);
        m_host->Start();
        return *m_unit;
    }
    std::string CardPath() const { return (m_dir / "unit.card").string(); }

    qv70::test::ScratchDir m_scratch{kScratchRoot};
    std::filesystem::path m_dir = m_scratch.Path();
    std::unique_ptr<SimUnit> m_unit;
    std::unique_ptr<UnitHost> m_host;
    uint64_t m_now = 0;
};

} // namespace qv70::unitsim::test
