// The chain a soak run drives: the qv70 program as a user runs it, over
// simulated units from `qv70 sim init`, with faults staged through the
// setup file's words; and the outside checks of each card.
#pragma once

#include "soak_model.h"

#include <string>
#include <vector>

namespace qv70::soak {

struct StepResult {
    int exitCode = -1; // 137 when killed on purpose or by the step bound
    bool timedOut = false;
    double seconds = 0;
    std::string output;
};

struct CheckTally {
    int mismatches = 0;   // a slot holds neither its old nor its new state
    int corruptCards = 0; // fsck.fat or mdir rejects the volume
    std::vector<std::string> notes;
};

class SoakChain {
public:
    SoakChain(std::string cli, std::string driver, std::string dir, int units);

    // Setup words (e.g. "protect=1 stall-read=4096") for `unit` from now on; "" clears them.
    void StageFault(int unit, const std::string& words);
    // One qv70 command; with killAfterSeconds > 0 it is killed with SIGKILL then.
    StepResult Run(const std::string& args, double killAfterSeconds = 0) const;
    // Lists, reads back and checks the card of `unit`; settles the model.
    void Check(int unit, UnitModel& model, CheckTally& tally) const;

    const std::string& Dir() const { return m_dir; }

private:
    bool CardIsClean(int unit, const std::vector<std::string>& names, CheckTally& tally) const;
    void WriteConfig() const;

    std::string m_cli;
    std::string m_driver;
    std::string m_dir;
    std::vector<std::string> m_lines;
    std::vector<std::string> m_faults;
};

// Whole-file helpers.
std::string ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::string& bytes);

} // namespace qv70::soak
