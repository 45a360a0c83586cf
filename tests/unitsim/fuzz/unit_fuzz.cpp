// Fuzz target of the simulated unit's untrusted inputs. An input starting
// with 'C' is the text of a QV70_SIM_CONFIG file; any other input is a
// sequence of USB transactions sent to one configured unit with a 16 MB card:
//   0 setup(8) [data]   control transfer; an OUT data stage takes its bytes from the input
//   1 n                 bulk OUT of n x 4 bytes from the input
//   2 n e               bulk IN of n x 8 bytes from endpoint 0x81 (e even) or 0x84
//   3 b                 write-protect tab set (b odd) or cleared
// Every input meets the same unit at rest and the same freshly formatted
// card (fuzz_card.h). Checks: no crash, an IN reply never longer than
// asked, the card image keeps its size.
#include "fuzz_card.h"
#include "sim_config.h"
#include "sim_unit.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace qv70::unitsim;

struct FuzzUnit {
    qv70::fuzz::FuzzCard card{"qv70-unit-fuzz"};
    std::unique_ptr<SimUnit> unit;
    std::vector<uint8_t> buffer = std::vector<uint8_t>(65536 + 64); // the largest control data stage
    FuzzUnit() {
        UnitConfig config;
        config.cardPath = card.Path();
        config.sizeMb = 16;
        unit = SimUnit::Create(config);
        unit->SetClock(qv70::fuzz::SteppingClock());
        qv70::fuzz::SettleUnit(*unit);
        card.Keep();
    }
};

FuzzUnit& Unit() {
    static FuzzUnit u;
    return u;
}

void ParseConfig(const uint8_t* data, size_t size) {
    try {
        ParseSimConfig(std::string(reinterpret_cast<const char*>(data), size), "fuzz.conf");
    } catch (const SimConfigError&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0 && data[0] == 'C') {
        ParseConfig(data + 1, size - 1);
        return 0;
    }
    FuzzUnit& fuzz = Unit();
    SimUnit& unit = *fuzz.unit;
    std::vector<uint8_t>& buffer = fuzz.buffer;
    size_t at = 0;
    while (at < size) {
        const uint8_t op = data[at++] % 4;
        if (op == 0 && at + 8 <= size) {
            USB_DEFAULT_PIPE_SETUP_PACKET setup{
                data[at], data[at + 1], uint16_t(data[at + 2] | data[at + 3] << 8),
                uint16_t(data[at + 4] | data[at + 5] << 8), uint16_t(data[at + 6] | data[at + 7] << 8)};
            at += 8;
            if (!(setup.bmRequestType & 0x80)) {
                setup.wLength = uint16_t(std::min<size_t>(setup.wLength, size - at));
                std::copy(data + at, data + at + setup.wLength, buffer.begin());
                at += setup.wLength;
            }
            uint16_t got = 0;
            unit.Control(setup, buffer.data(), &got);
            if ((setup.bmRequestType & 0x80) && got > setup.wLength)
                std::abort();
        } else if (op == 1 && at < size) {
            const uint32_t asked = data[at++] * 4u;
            const uint32_t n = std::min<uint32_t>(asked, uint32_t(size - at));
            uint32_t accepted = 0;
            unit.DataOut(0x02, data + at, n, &accepted);
            if (accepted > n)
                std::abort();
            at += n;
        } else if (op == 2 && at + 2 <= size) {
            const uint32_t n = data[at] * 8u;
            const uint8_t ep = data[at + 1] % 2 ? 0x84 : 0x81;
            at += 2;
            uint32_t got = 0;
            unit.DataIn(ep, buffer.data(), n, &got);
            if (got > n)
                std::abort();
        } else if (op == 3 && at < size) {
            unit.SetWriteProtect(data[at++] & 1);
        } else {
            break;
        }
    }
    qv70::fuzz::SettleUnit(unit);
    fuzz.card.Restore();
    return 0;
}
