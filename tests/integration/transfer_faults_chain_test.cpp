// Faults in the middle of a transfer, staged on the unit's setup line, met by
// qv70 put and get as processes through the whole chain (qv70dev, the
// stand-in kernel, QV70_USB, a simulated unit): the cable pulled, the unit's
// power cut, short and zero-length packets, a NAK storm, a full card. A
// failure exits 1 with the system's message, leaves no PC file, and leaves a
// card that fsck.fat accepts holding its old files; the next command finds
// the unit again. A storm that ends changes nothing.
#include "fat_volume_check.h"
#include "run_process.h"
#include "scratch_dir.h"
#include "scratch_files.h"
#include "wave_bytes.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <set>
#include <string>

namespace qv70::test {
namespace {

namespace fs = std::filesystem;
using Names = std::set<std::string>;

constexpr const char* kWriteError = "Error occurred during writing.";

class TransferFaultsChain : public ::testing::Test {
protected:
    // One QV-70A with a 16 MB card holding OLD.WAV in slot 0 and, for reads,
    // NEW.WAV in slot 1.
    void MakeSetup(bool withNewFile) {
        fs::remove_all(scratch / "sim");
        const auto init = RunProcess(ShellQuote(QV70_CLI) + " sim init " + ShellQuote(scratch / "sim") +
                                     " --units 1 --size 16");
        ASSERT_EQ(init.exitCode, 0) << init.output;
        m_line = ReadFileBytes(scratch / "sim/sim.conf");
        WriteFileBytes(scratch / "OLD.WAV", NoiseWave(100000, 1));
        WriteFileBytes(scratch / "NEW.WAV", NoiseWave(400000, 2));
        ASSERT_EQ(Qv70("put " + ShellQuote(scratch / "OLD.WAV") + " --slot 0").exitCode, 0);
        if (withNewFile) {
            ASSERT_EQ(Qv70("put " + ShellQuote(scratch / "NEW.WAV") + " --slot 1").exitCode, 0);
        }
    }
    void Stage(const std::string& words) {
        std::string config = m_line;
        config.insert(config.find('\n', config.find("\nunit ") + 1), " " + words);
        WriteFileBytes(scratch / "sim/sim.conf", config);
    }
    // Bounded: a command that hangs is killed and fails the test.
    ProcessResult Qv70(const std::string& args) {
        return RunProcess("timeout -s KILL 60 env QV70_SIM_CONFIG=" + ShellQuote(scratch / "sim/sim.conf") +
                          " QV70_UNIT_DRIVER=" + ShellQuote(QV70_USB_DRIVER) + " " + ShellQuote(QV70_CLI) +
                          " " + args + " </dev/null 2>&1");
    }
    void ExpectCleanCard(const Names& names) {
        ExpectCleanCardImage(QV70_CLI, scratch / "sim/unit0.card", scratch / "volume.img", names);
    }
    // With the fault gone, the unit is there with `names` in its slots, and its files read back whole.
    void ExpectUnitAgainWith(const Names& names) {
        Stage("");
        const auto ls = Qv70("ls --json");
        ASSERT_EQ(ls.exitCode, 0) << ls.output;
        Names listed;
        const auto listing = nlohmann::json::parse(ls.output);
        for (const auto& slot : listing["slots"])
            if (slot["file"].is_string())
                listed.insert(slot["file"].get<std::string>());
        EXPECT_EQ(listed, names);
        const std::string back = scratch / "back.wav";
        fs::remove(back);
        ASSERT_EQ(Qv70("get --slot 0 " + ShellQuote(back)).exitCode, 0);
        EXPECT_TRUE(ReadFileBytes(back) == ReadFileBytes(scratch / "OLD.WAV"));
    }

    ScratchDir scratch{QV70_TEST_TMP};
    std::string m_line;
};

struct Case {
    const char* words;   // staged on the unit's line
    const char* message; // the last line qv70 prints; null: the command succeeds
};

TEST_F(TransferFaultsChain, AFaultInTheMiddleOfAPutLeavesTheCardAsItWas) {
    const Case cases[] = {
        {"unplug-after=150000", kWriteError},
        {"power-cut-after=150000", kWriteError},
        {"power-cut-after=20000", kWriteError}, // early: the information file was read before
        {"card-free=200000", "Disk full."},
        {"nak=20000 nak-at=150000", nullptr},
        {"nak=20000", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words);
        MakeSetup(false);
        Stage(c.words);
        const auto put = Qv70("put " + ShellQuote(scratch / "NEW.WAV") + " --slot 1");
        const Names after = c.message ? Names{"OLD.WAV"} : Names{"OLD.WAV", "NEW.WAV"};
        if (c.message) {
            EXPECT_EQ(put.exitCode, 1) << put.output;
            EXPECT_TRUE(put.output.ends_with(std::string(c.message) + "\n")) << put.output;
        } else {
            EXPECT_EQ(put.exitCode, 0) << put.output;
        }
        Names onCard = after;
        onCard.insert("QV70.CSV");
        ExpectCleanCard(onCard);
        ExpectUnitAgainWith(onCard);
    }
}

TEST_F(TransferFaultsChain, AFaultInTheMiddleOfAGetLeavesNoPcFile) {
    const Case cases[] = {
        {"unplug-after=150000", kWriteError},
        {"power-cut-after=150000", kWriteError},
        {"short-read=150000", kWriteError}, // the unit ends the file there
        {"short-read=0", kWriteError},
        {"short-read=100001", kWriteError}, // a short packet of one byte
        {"zero-read=150000", kWriteError},  // a stray zero-length packet, then the rest
        {"nak=20000 nak-at=150000", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words);
        MakeSetup(true);
        Stage(c.words);
        const std::string out = scratch / "out.wav";
        const auto get = Qv70("get --slot 1 " + ShellQuote(out));
        if (c.message) {
            EXPECT_EQ(get.exitCode, 1) << get.output;
            EXPECT_TRUE(get.output.ends_with(std::string(c.message) + "\n")) << get.output;
            EXPECT_FALSE(fs::exists(out));
        } else {
            EXPECT_EQ(get.exitCode, 0) << get.output;
            EXPECT_TRUE(ReadFileBytes(out) == ReadFileBytes(scratch / "NEW.WAV"));
            fs::remove(out);
        }
        EXPECT_EQ(ScratchFilesBeside(out), std::vector<std::string>{});
        ExpectCleanCard({"OLD.WAV", "NEW.WAV", "QV70.CSV"});
        ExpectUnitAgainWith({"OLD.WAV", "NEW.WAV", "QV70.CSV"});
    }
}

} // namespace
} // namespace qv70::test
