// Binding the device library as the manager does: a real program (the probe)
// in a folder of its own, next to a real loadable module or none.
#include "run_process.h"
#include "scratch_dir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;
using qv70::test::RunProcess;
using qv70::test::ShellQuote;

const std::string kNoUnit = "dummy=1 open=0 status=65535\n";
const std::string kUnit = "dummy=0 open=1 status=4660\n";

// The probe's output when no library gets bound: every round sees the inert
// object and nothing stays loaded.  `perRound` is what each load attempt prints.
std::string Unbound(const std::string& perRound = "") {
    return perRound + "first: " + kNoUnit + "first: loaded=0\n" + perRound + "second: " + kNoUnit +
           "second: loaded=0\n" + perRound + "caught: leaving\nexit\n";
}

// Each holder's operations, then its Close from the holder's destruction.
std::string BoundRound(const char* round) {
    return std::string("fake: Open\n") + round + ": " + kUnit + "fake: Close\n" + round + ": loaded=1\n";
}

const std::string kBoundTail = "fake: Open\nfake: Close\ncaught: leaving\nexit\nfake: destroyed\n";

struct BindingCase {
    const char* what;
    const char* module;      // installed next to the probe before it starts
    const char* installedAs; // its file name there
    const char* lateModule;  // installed as qv70dev.so between the two rounds
    std::string expected;
};

class DeviceBinding : public ::testing::Test {
protected:
    qv70::test::ScratchDir dir{QV70_TEST_TMP};

    std::string RunProbeIn(const std::string& folder, const BindingCase& c) {
        fs::create_directories(folder);
        fs::copy_file(QV70_DEVICE_PROBE, folder + "/device_probe");
        if (c.module)
            fs::copy_file(c.module, folder + "/" + c.installedAs);
        std::string cmd = ShellQuote(folder + "/device_probe");
        if (c.lateModule)
            cmd += " " + ShellQuote(c.lateModule);
        const auto r = RunProcess(cmd);
        EXPECT_EQ(r.exitCode, 0) << r.output;
        return r.output;
    }
};

TEST_F(DeviceBinding, WhatTheManagerBindsTo) {
    const BindingCase cases[] = {
        {"no library: inert object, load retried by each holder", nullptr, nullptr, nullptr, Unbound()},
        {"working library: loaded once, closed by every holder, released at exit", QV70_FAKE_WORKING,
         "qv70dev.so", nullptr, "fake: q\n" + BoundRound("first") + BoundRound("second") + kBoundTail},
        {"library without q: unloaded again", QV70_FAKE_NO_EXPORT, "qv70dev.so", nullptr, Unbound()},
        {"q fails: its object released before the library is unloaded", QV70_FAKE_Q_FAILS, "qv70dev.so",
         nullptr, Unbound("fake: q\nfake: destroyed\n")},
        {"q hands out no object: a failure, retried later", QV70_FAKE_Q_NULL, "qv70dev.so", nullptr,
         Unbound("fake: q\n")},
        {"library installed while running: the next holder picks it up", nullptr, nullptr, QV70_FAKE_WORKING,
         "first: " + kNoUnit + "first: loaded=0\nfake: q\n" + BoundRound("second") + kBoundTail},
        {"not under WOW64: the x64 variant is not the one loaded", QV70_FAKE_WORKING, "qv70dev-x64.so",
         nullptr, Unbound()},
    };
    int n = 0;
    for (const BindingCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(RunProbeIn(dir / std::to_string(n++), c), c.expected);
    }
}

TEST_F(DeviceBinding, ProgramPathLongerThanItsBufferLoadsNothing) {
    // A cut path would name another folder; the load fails instead.
    std::string folder = dir.Path();
    while (folder.size() < 600)
        folder += "/" + std::string(60, 'd');
    const BindingCase c{"long path", QV70_FAKE_WORKING, "qv70dev.so", nullptr, Unbound()};
    EXPECT_EQ(RunProbeIn(folder, c), c.expected);
}

} // namespace
