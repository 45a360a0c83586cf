// Test mode through its form models: the scripted UiPort plays the operator,
// the real device library, QV70_USB and simulated units (with keys and
// faults staged on their lines) answer.
#include "ctest_init.h"
#include "ctest_r4.h"
#include "ctest_r5.h"
#include "ctestmain.h"
#include "main_view_fixture.h"
#include "memory_test.h"
#include "open_test_mode.h"
#include "output_test_window.h"
#include "polling_test_window.h"
#include "program_exit.h"
#include "test_files.h"
#include "unit_queries.h"

#include <fstream>

namespace qv70::test {
namespace {

constexpr char kMainTitle[] = "TEST MODE --- QV-70 Series";

// The model of a unit line ("model=QV-70R id=1" -> "QV-70R").
std::string ModelOf(const std::string& line) {
    return line.substr(6, line.find(' ') == std::string::npos ? std::string::npos : line.find(' ') - 6);
}

class TestModeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { LoadDeviceLibraryForTests(); }

    TestModeTest() : scratch(QV70_TEST_TMP), units(scratch), workingFolder(scratch.Path()), binding(context) {
        context.ui = &ui;
        context.workingFolder = &workingFolder;
    }
    ~TestModeTest() override { ProgramExit::ResetForTests(); }

    // Test mode on the plugged unit: `actor` plays the operator in the test
    // mode window, then END.
    // `more` queues the forms the actor opens.
    void RunTestMode(std::function<void(Ctestmain&)> actor, std::function<void()> more = {}) {
        ui.ExpectForm(kMainTitle, [actor](Form& form) {
            auto& window = static_cast<Ctestmain&>(form);
            if (actor)
                actor(window);
            if (!window.Ended())
                window.Click(Ctestmain::kEnd);
        });
        if (more)
            more();
        OpenTestMode([this] { return std::filesystem::path(scratch.Path()); });
        EXPECT_EQ(ui.Unanswered(), 0u);
    }

    ScratchDir scratch;
    PluggedUnits units;
    ScriptedUiPort ui;
    WorkingFolder workingFolder;
    UnitContext context;
    UnitContextBinding binding;
};

TEST_F(TestModeTest, EntryPerModel) {
    struct Case {
        const char* line;
        bool test2;
        const char* test1Title; // "" when TEST1 opens nothing
        const char* id;
        const char* version;
    };
    const Case cases[] = {
        {"model=QV-70R id=255 firmware=512", true, "TEST MODE 1", "255", "512"},
        {"model=MC-70QV", true, "TEST MODE 1", "0", "100"},
        {"model=QV-70A", true, "TEST MODE 1", "0", "100"},
        {"model=QV-70S", false, "TEST MODE 3", "0", "100"},
        {"model=M-70S", false, "TEST MODE 3", "0", "100"},
        {"model=QV-70BU", true, "", "0", "100"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        PluggedUnits plugged(scratch);
        plugged.Plug({c.line});
        context.unitPanel.model = "QV-70A"; // what the main view showed before
        std::vector<std::string> opened;
        ui.onModelessStep = [&](Form& form, int) {
            opened.push_back(form.Title());
            form.Cancel();
        };
        RunTestMode([&](Ctestmain& window) {
            const ControlTable& t = window.Controls();
            EXPECT_EQ(t[Ctestmain::kModel].text, ModelOf(c.line));
            EXPECT_EQ(t[Ctestmain::kId].text, c.id);
            EXPECT_EQ(t[Ctestmain::kVersion].text, c.version);
            EXPECT_EQ(t[Ctestmain::kTest2].enabled, c.test2);
            window.Click(Ctestmain::kTest1);
        });
        EXPECT_EQ(opened,
                  *c.test1Title ? std::vector<std::string>{c.test1Title} : std::vector<std::string>{});
        EXPECT_EQ(context.unitPanel.model, ModelOf(c.line));
        // The unit is free again: another operation opens it.
        EXPECT_TRUE(SharedDevice()->Open(0));
        SharedDevice()->Close();
    }
}

// Keys and inputs operated on the unit show in the polling windows, which
// keep polling until they are closed; their indicators refuse clicks.
TEST_F(TestModeTest, PollingWindowsShowWhatTheUnitReads) {
    struct Case {
        const char* line;
        int test;
        size_t reading;    // index in the window's readings
        const char* radio; // for a radio group
        bool checked;      // a check box or radio; fields: see text
        const char* text;  // a field's text, or nullptr
    };
    const Case cases[] = {
        {"model=QV-70R keys=0x10", 1, 0, "", true, nullptr},        // Key SW 1
        {"model=QV-70R keys=0x10", 1, 1, "", false, nullptr},       // Key SW 2
        {"model=MC-70QV keys=0x20", 1, 0, "", true, nullptr},       // Record
        {"model=QV-70A keys=0x80", 1, 1, "B", true, nullptr},       // MESSAGE SW B
        {"model=QV-70A", 1, 1, "A", true, nullptr},                 // at rest
        {"model=QV-70S inputs=0x0001", 1, 4, "", false, "ON"},      // Stop
        {"model=QV-70R inputs=0x0008", 2, 1, "", false, "MONITOR"}, // operation 2 -> 3
        {"model=QV-70A inputs=0x0020", 2, 5, "", false, "ON"},      // jack inserted
        {"model=MC-70QV", 2, 0, "", false, "PTT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        PluggedUnits plugged(scratch);
        plugged.Plug({c.line});
        int steps = 0;
        ui.onModelessStep = [&](Form& form, int step) {
            auto& window = static_cast<PollingTestWindow&>(form);
            steps = step + 1;
            if (step < 3)
                return; // a few polls first
            const int id = window.ControlOf(c.reading, c.radio);
            ASSERT_NE(id, 0);
            const Control& control = window.Controls()[id];
            if (c.text) {
                EXPECT_EQ(control.text, c.text);
            } else {
                EXPECT_EQ(control.checked, c.checked);
                EXPECT_FALSE(window.Click(id)) << "an indicator";
                EXPECT_EQ(control.checked, c.checked);
            }
            if (window.IsTest1()) {
                EXPECT_EQ(window.Controls()[PollingTestWindow::kModel].text, ModelOf(c.line));
            }
            window.Click(PollingTestWindow::kOk);
        };
        RunTestMode([&](Ctestmain& window) { window.Click(Ctestmain::ButtonOfTest(c.test)); });
        EXPECT_EQ(steps, 4);
        EXPECT_EQ(ui.Time().Sleeps().size() >= 4, true);
    }
}

// Failed status reads (every command stalls) say nothing about the model:
// the name the main view had stays, on entry and in every TEST1 poll, while
// the indicators show the 0 the failed read leaves.
TEST_F(TestModeTest, FailedReadsKeepTheModel) {
    units.Plug({"model=QV-70R fail-request=0xF0"});
    context.unitPanel.model = "QV-70R";
    ui.onModelessStep = [&](Form& form, int step) {
        auto& window = static_cast<PollingTestWindow&>(form);
        if (step < 2)
            return;
        EXPECT_EQ(window.Controls()[PollingTestWindow::kModel].text, "QV-70R");
        EXPECT_TRUE(window.Controls()[window.ControlOf(0)].checked);
        form.Cancel(); // Escape: as OK
    };
    RunTestMode([](Ctestmain& window) {
        EXPECT_EQ(window.Controls()[Ctestmain::kId].text, "");
        EXPECT_EQ(window.Controls()[Ctestmain::kVersion].text, "");
        window.Click(Ctestmain::kTest1);
    });
    EXPECT_EQ(context.unitPanel.model, "QV-70R");
}

// The program ending while a polling window is open: the loop stops at its
// next wait step, test mode unwinds and nothing more is polled.
TEST_F(TestModeTest, ProgramExitEndsThePolling) {
    units.Plug({"model=QV-70R"});
    int steps = 0;
    ui.onModelessStep = [&](Form&, int step) {
        steps = step + 1;
        if (step == 1)
            ProgramExit::Request();
    };
    RunTestMode([](Ctestmain& window) { window.Click(Ctestmain::kTest1); });
    EXPECT_EQ(steps, 2);
    EXPECT_FALSE(ui.PumpMessages());
}

TEST_F(TestModeTest, EscapeInTheTestModeWindowIsEnd) {
    units.Plug({"model=QV-70A"});
    RunTestMode([](Ctestmain& window) {
        window.Cancel();
        EXPECT_TRUE(window.Ended());
        EXPECT_EQ(window.Result(), kFormOk);
    });
}

// TEST3: each radio sends its commands and sets both rows; the unit's
// outputs follow, and the reset runs again after the window has closed.
TEST_F(TestModeTest, OutputWindowsDriveTheUnit) {
    struct Case {
        const char* line;
        const char* caption;
        const char* radio;
        UnitOutputState unit;     // after the press
        const char* checkedAfter; // the other radio checked besides the pressed one
    };
    const Case cases[] = {
        {"model=QV-70R", "TEST MODE 3", "LED 3", {0x04, false, false}, "OFF"},
        {"model=QV-70R", "TEST MODE 3", "ON", {0x00, true, false}, "All OFF"},
        {"model=MC-70QV", "TEST MODE 3", "Rec LED", {0x04, false, false}, "OFF"},
        {"model=MC-70QV", "TEST MODE 3", "Talk LED", {0x01, false, false}, "OFF"},
        {"model=QV-70A", "TEST MODE 3", "BGM LED", {0x02, false, false}, "OFF"},
        {"model=QV-70A", "TEST MODE 3", "ON", {0x00, false, true}, "ALL OFF"},
        {"model=M-70S", "", "ON", {0x00, true, false}, nullptr},
        // Outputs that ignore their commands: the radios still say what was sent.
        {"model=QV-70R dead-outputs=1", "TEST MODE 3", "LED 2", {0x00, false, false}, "OFF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.line) + " " + c.radio);
        PluggedUnits plugged(scratch);
        plugged.Plug({c.line});
        const int port = plugged.ports[0];
        RunTestMode([](Ctestmain& window) { window.Click(Ctestmain::kTest3); },
                    [&] {
                        ui.ExpectForm(c.caption, [&](Form& form) {
                            auto& window = static_cast<OutputTestWindow&>(form);
                            EXPECT_EQ(UnitOutputs(port), UnitOutputState{}) << "reset at opening";
                            EXPECT_TRUE(window.Click(window.RadioOf(c.radio)));
                            EXPECT_EQ(UnitOutputs(port), c.unit);
                            EXPECT_TRUE(window.Controls()[window.RadioOf(c.radio)].checked);
                            if (c.checkedAfter) {
                                EXPECT_TRUE(window.Controls()[window.RadioOf(c.checkedAfter)].checked);
                            }
                            window.Click(OutputTestWindow::kOk);
                        });
                    });
        EXPECT_EQ(UnitOutputs(port), UnitOutputState{}) << "reset after closing";
    }
}

// TEST4 through its window: the test files in the project folder, one run
// per outcome.
class MemoryWindowTest : public TestModeTest {
protected:
    void WriteTestFiles(const std::string& model) {
        unsigned seed = 1;
        for (const char* name : TestFilesForModel(model))
            WriteFileBytes(scratch / name, NoiseWave(40000, seed++));
    }
    // TEST4 with `actor` as the operator in its window.
    void RunTest4(std::function<void(CTestR4&)> actor, std::vector<std::string> messages = {}) {
        RunTestMode([](Ctestmain& window) { window.Click(Ctestmain::kTest4); },
                    [&] {
                        ui.ExpectForm("TEST MODE 4", [actor](Form& form) {
                            actor(static_cast<CTestR4&>(form));
                            if (!form.Ended())
                                form.Click(CTestR4::kOk);
                        });
                        for (const std::string& text : messages)
                            ui.ExpectMessage(text, Answer::Ok);
                    });
    }
    static std::vector<std::string> Results(const CTestR4& window) {
        std::vector<std::string> r;
        for (int phase = 0; phase < kMemoryPhaseCount; ++phase)
            r.push_back(window.Controls()[CTestR4::ResultOf(MemoryPhase(phase))].text);
        return r;
    }
};

TEST_F(MemoryWindowTest, Outcomes) {
    using R = std::vector<std::string>;
    struct Case {
        const char* line;
        bool removeMute;
        R results;
        std::vector<std::string> messages;
    };
    const Case cases[] = {
        {"model=QV-70R", false, {"OK", "OK", "OK", "OK"}, {}},
        {"model=QV-70A corrupt-read=0", false, {"OK", "OK", "NG", "NG"}, {}},
        {"model=MC-70QV corrupt-read=39999", false, {"OK", "OK", "NG", "NG"}, {}},
        {"model=QV-70R fail-request=0xFF", false, {"NG", "", "", ""}, {}},
        {"model=QV-70R", true, {"OK", "NG", "", ""}, {"Invalid file."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        PluggedUnits plugged(scratch);
        plugged.Plug({c.line});
        WriteTestFiles(ModelOf(c.line));
        if (c.removeMute)
            std::filesystem::remove(scratch / "MUTE.WAV");
        RunTest4(
            [&](CTestR4& window) {
                EXPECT_TRUE(window.Click(CTestR4::kStart));
                EXPECT_EQ(Results(window), c.results);
                EXPECT_TRUE(window.Controls()[CTestR4::kStart].enabled);
            },
            c.messages);
    }
}

// A test file with extra header matter goes to the unit as its clean copy;
// the compare reads against that copy, so a good card passes.
TEST_F(MemoryWindowTest, ATestFileThatNeedsACleanCopyPasses) {
    units.Plug({"model=QV-70R"});
    WriteTestFiles("QV-70R");
    WriteFileBytes(scratch / "1KHZ.WAV",
                   WaveBytes({{"fmt ", FmtBody()}, {"LIST", "INFOtest"}, {"data", Samples(30000)}}));
    RunTest4([&](CTestR4& window) {
        window.Click(CTestR4::kStart);
        EXPECT_EQ(Results(window), (std::vector<std::string>{"OK", "OK", "OK", "OK"}));
    });
    EXPECT_EQ(ReadFileBytes(scratch / "readfile/1KHZ.WAV"), CanonicalWave(Samples(30000)));
}

TEST_F(MemoryWindowTest, CancelThenStartRunsWhole) {
    units.Plug({"model=QV-70R"});
    WriteTestFiles("QV-70R");
    RunTest4([&](CTestR4& window) {
        ui.onFormPump = [&] {
            EXPECT_FALSE(window.Controls()[CTestR4::kStart].enabled) << "no second run while one goes on";
            EXPECT_FALSE(window.Click(CTestR4::kOk));
            window.Click(CTestR4::kCancel);
        };
        window.Click(CTestR4::kStart);
        EXPECT_EQ(Results(window), (std::vector<std::string>{"", "", "", ""})); // cancelled: no result
        ui.onFormPump = nullptr;
        window.Click(CTestR4::kStart);
        EXPECT_EQ(Results(window), (std::vector<std::string>{"OK", "OK", "OK", "OK"}));
        EXPECT_EQ(ReadFileBytes(scratch / "readfile/MUTE.WAV"), ReadFileBytes(scratch / "MUTE.WAV"));
    });
}

// TEST5 on a unit whose card holds the model's test files (put there by the
// memory test); the unit's clock stands still, so only the window ends a
// tone.
class ToneWindowTest : public MemoryWindowTest {
protected:
    int PrepareUnit(PluggedUnits& plugged, const std::string& line) {
        plugged.Plug({line});
        const int port = plugged.ports.back();
        FreezeUnitClock(port);
        context.unitPanel.model = ModelOf(line);
        WriteTestFiles(ModelOf(line));
        EXPECT_TRUE(RunMemoryTest(scratch.Path(), {}).Passed());
        return port;
    }
    // TEST5 with `actor` as the operator; `onPump` runs at each check of a
    // running tone with the window and the count of checks so far.
    void RunTest5(std::function<void(CTestR5&)> actor, std::function<void(CTestR5&, int pump)> onPump) {
        RunTestMode([](Ctestmain& window) { window.Click(Ctestmain::kTest5); },
                    [&] {
                        ui.ExpectForm("TEST MODE 5", [&](Form& form) {
                            auto& window = static_cast<CTestR5&>(form);
                            int pumps = 0;
                            ui.onFormPump = [&] { onPump(window, pumps++); };
                            actor(window);
                            ui.onFormPump = nullptr;
                            if (!form.Ended())
                                form.Click(CTestR5::kOk);
                        });
                    });
    }
};

TEST_F(ToneWindowTest, ATonePlaysItsTestFileFromTheUnit) {
    struct Case {
        const char* line;
        int tone;
        bool bgm; // BGM chosen before the tone
        const char* buttonText;
        const char* file;
        bool channels; // the output channel choice shown
    };
    const Case cases[] = {
        {"model=QV-70R", 3, false, "20kHz", "20KHZ-L.WAV", false},
        {"model=MC-70QV", 2, false, "50Hz", "50HZ.WAV", false},
        {"model=QV-70S", 4, false, "Mute", "MUTE.WAV", false},
        {"model=QV-70A", 1, false, "1kHz", "1KHZ.WAV", true},
        {"model=QV-70A", 3, true, "10KHz", "10KHZ.WAV", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.line) + " tone " + std::to_string(c.tone));
        PluggedUnits plugged(scratch);
        const int port = PrepareUnit(plugged, c.line);
        UnitPlayback heard;
        RunTest5(
            [&](CTestR5& window) {
                const ControlTable& t = window.Controls();
                EXPECT_EQ(t[CTestR5::ButtonOfTone(c.tone)].text, c.buttonText);
                EXPECT_EQ(t[CTestR5::kBgm].visible, c.channels);
                EXPECT_TRUE(t[CTestR5::kMessage].checked);
                if (c.bgm) {
                    EXPECT_TRUE(window.Click(CTestR5::kBgm));
                }
                window.Click(CTestR5::ButtonOfTone(c.tone));
            },
            [&](CTestR5& window, int pump) {
                if (pump < 2)
                    return;
                heard = UnitPlaying(port);
                window.Click(CTestR5::kOk);
            });
        EXPECT_EQ(heard.file, c.file);
        if (c.channels) {
            EXPECT_EQ(heard.routeMessage, !c.bgm);
        }
        EXPECT_EQ(context.unitPanel.rows[size_t(c.tone - 1)].fileName, c.file);
        EXPECT_EQ(UnitPlaying(port).file, "") << "stopped when the window closed";
    }
}

// A tone plays in 20-second passes: the bar fills, and the unit plays the
// tone again from the start.
TEST_F(ToneWindowTest, PassesRepeatEveryTwentySeconds) {
    const int port = PrepareUnit(units, "model=QV-70R");
    std::vector<int> bars;
    bool playingThroughout = true;
    RunTest5([](CTestR5& window) { window.Click(CTestR5::ButtonOfTone(1)); },
             [&](CTestR5& window, int pump) {
                 bars.push_back(window.Controls()[CTestR5::BarOfTone(1)].value);
                 playingThroughout = playingThroughout && UnitPlaying(port).file == "1KHZ.WAV";
                 if (pump == 100)
                     window.Click(CTestR5::kOk);
             });
    ASSERT_EQ(bars.size(), 101u);
    EXPECT_GE(*std::max_element(bars.begin(), bars.end()), 95) << "the bar filled";
    EXPECT_EQ(std::count(bars.begin(), bars.end(), 0), 2) << "two passes began";
    EXPECT_TRUE(playingThroughout);
}

// Another tone, or the other channel, chosen while a tone plays: the running
// loop switches (the click itself returns at once), so loops never nest.
TEST_F(ToneWindowTest, AnotherChoiceSwitchesTheRunningTone) {
    const int port = PrepareUnit(units, "model=QV-70A");
    std::vector<std::string> heard;
    int toneDuringClick = 0;
    RunTest5([](CTestR5& window) { window.Click(CTestR5::ButtonOfTone(1)); },
             [&](CTestR5& window, int pump) {
                 if (pump == 3) {
                     heard.push_back(UnitPlaying(port).file);
                     window.Click(CTestR5::ButtonOfTone(2));
                     toneDuringClick = window.CurrentTone();
                 } else if (pump == 6) {
                     heard.push_back(UnitPlaying(port).file);
                     window.Click(CTestR5::kBgm);
                 } else if (pump == 9) {
                     EXPECT_FALSE(UnitPlaying(port).routeMessage);
                     heard.push_back(UnitPlaying(port).file);
                     window.Click(CTestR5::kOk);
                 }
             });
    EXPECT_EQ(toneDuringClick, 1);
    EXPECT_EQ(heard, (std::vector<std::string>{"1KHZ.WAV", "200HZ.WAV", "200HZ.WAV"}));
    EXPECT_EQ(UnitPlaying(port).file, "");
}

// The program ending, or a unit that refuses to play: the loop still ends
// with the window or the program, and the unit is stopped.
TEST_F(ToneWindowTest, TheLoopEndsOnExitAndWhenPlayingFails) {
    struct Case {
        const char* line;
        bool exit;
    };
    const Case cases[] = {{"model=QV-70R", true}, {"model=QV-70R fail-request=0xE0", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        PluggedUnits plugged(scratch);
        const int port = PrepareUnit(plugged, c.line);
        int pumps = 0;
        RunTest5([](CTestR5& window) { window.Click(CTestR5::ButtonOfTone(1)); },
                 [&](CTestR5& window, int pump) {
                     pumps = pump + 1;
                     if (pump < 2)
                         return;
                     if (c.exit)
                         ProgramExit::Request();
                     else
                         window.Click(CTestR5::kOk);
                 });
        EXPECT_EQ(pumps, 3);
        if (c.exit) {
            EXPECT_EQ(UnitPlaying(port).file, "");
        }
        ProgramExit::ResetForTests();
    }
}

// Initialize through its dialog: the default files lie in the project folder
// and land in their slots on a freshly formatted card.
class InitializeTest : public MemoryWindowTest {
protected:
    InitializeTest() {
        unsigned seed = 1;
        for (const char* name :
             {"SIGN0010.WAV", "SIGN0018.WAV", "SIGN0020.WAV", "SIGN0025.WAV", "Z05CMA1.WAV", "Z05CMB1.WAV",
              "Z05BGMA1.WAV", "Z05BGMB1.WAV", "BGM_0001.WAV", "BGM_0002.WAV"})
            WriteFileBytes(scratch / name, NoiseWave(20000, seed++));
    }
    void RunInitialize(std::function<void(CTestInit&)> actor) {
        RunTestMode([](Ctestmain& window) { window.Click(Ctestmain::kInitialize); },
                    [&] {
                        ui.ExpectForm("Initialize", [actor](Form& form) {
                            actor(static_cast<CTestInit&>(form));
                            if (!form.Ended())
                                form.Click(CTestInit::kOk);
                        });
                    });
    }
    // The unit file of a slot ("NAME.EXT"), "" for an empty slot.
    static std::string SlotFile(WORD slot) {
        const std::optional<SlotQuery> query = QuerySlot(slot);
        if (!query || query->code != 0)
            return "";
        auto trimmed = [](std::string text) { return text.substr(0, text.find_last_not_of(' ') + 1); };
        const auto* e = reinterpret_cast<const char*>(query->entry);
        return trimmed(std::string(e, 8)) + "." + trimmed(std::string(e + 8, 3));
    }
    static std::vector<std::string> SoundSlots() {
        std::vector<std::string> files;
        for (WORD slot = 0; slot < 4; ++slot)
            files.push_back(SlotFile(slot));
        return files;
    }
};

TEST_F(InitializeTest, DefaultFilesPerModel) {
    using F = std::vector<std::string>;
    struct Case {
        const char* line;
        int radio; // 0: none
        bool clearCheckBox;
        const char* writeResult;
        F slots;
    };
    const Case cases[] = {
        {"model=QV-70R", 0, false, "OK", {"SIGN0010.WAV", "SIGN0025.WAV", "SIGN0020.WAV", ""}},
        {"model=QV-70R", 0, true, "SKIP", {"", "", "", ""}},
        {"model=MC-70QV", 0, false, "OK", {"", "SIGN0025.WAV", "SIGN0020.WAV", ""}},
        {"model=QV-70S", 0, false, "OK", {"", "", "", ""}},
        {"model=QV-70A", CTestInit::kQv70A, false, "OK", {"", "", "BGM_0001.WAV", "BGM_0002.WAV"}},
        {"model=QV-70A", CTestInit::kDcx500, false, "OK", {"SIGN0010.WAV", "SIGN0018.WAV", "", ""}},
        {"model=QV-70A",
         CTestInit::kQvZ05,
         false,
         "OK",
         {"Z05CMA1.WAV", "Z05CMB1.WAV", "Z05BGMA1.WAV", "Z05BGMB1.WAV"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.line) + " radio " + std::to_string(c.radio));
        PluggedUnits plugged(scratch);
        plugged.Plug({c.line});
        context.defaultSetChoice = {};
        RunInitialize([&](CTestInit& dialog) {
            const ControlTable& t = dialog.Controls();
            EXPECT_EQ(t[CTestInit::kWriteDefaults].visible, ModelOf(c.line) == "QV-70R");
            EXPECT_EQ(t[CTestInit::kQvZ05].visible, c.radio != 0);
            if (c.radio) {
                EXPECT_TRUE(dialog.Click(c.radio));
            }
            if (c.clearCheckBox) {
                EXPECT_TRUE(dialog.Click(CTestInit::kWriteDefaults));
                EXPECT_TRUE(t[CTestInit::kNote].visible);
                EXPECT_FALSE(t[CTestInit::kWriteBar].enabled);
            }
            EXPECT_TRUE(dialog.Click(CTestInit::kStart));
            EXPECT_EQ(t[CTestInit::kFormatResult].text, "OK");
            EXPECT_EQ(t[CTestInit::kWriteResult].text, c.writeResult);
            EXPECT_EQ(t[CTestInit::kWriteBar].value, 100);
        });
        EXPECT_EQ(SoundSlots(), c.slots);
        EXPECT_EQ(SlotFile(kInfoFileSlot), "QV70.CSV") << "a blank information file";
    }
}

// The stored choice outlives the dialog: the next opening shows it, and
// "DCX-500" keeps the variant an earlier "QV-Z05" chose.
TEST_F(InitializeTest, TheModelChoiceIsKept) {
    units.Plug({"model=QV-70A"});
    RunInitialize([](CTestInit& dialog) {
        EXPECT_TRUE(dialog.Controls()[CTestInit::kQv70A].checked);
        dialog.Click(CTestInit::kQvZ05);
        dialog.Click(CTestInit::kDcx500);
    });
    EXPECT_TRUE(context.defaultSetChoice.alternate);
    EXPECT_EQ(context.defaultSetChoice.variant, 1);
    RunInitialize([](CTestInit& dialog) {
        EXPECT_TRUE(dialog.Controls()[CTestInit::kDcx500].checked);
        dialog.Click(CTestInit::kQv70A);
    });
    EXPECT_FALSE(context.defaultSetChoice.alternate);
    EXPECT_EQ(context.defaultSetChoice.variant, 0);
}

// A unit whose status reads fail (0xFFFF): the format ends "NG" and the
// dialog can run again. CANCEL during the write: "NG", later slots empty,
// and the next START is not stopped by that old CANCEL.
TEST_F(InitializeTest, FailuresEndWithNgAndTheDialogStaysUsable) {
    {
        PluggedUnits plugged(scratch);
        plugged.Plug({"model=QV-70R fail-request=0xFF"});
        RunInitialize([](CTestInit& dialog) {
            dialog.Click(CTestInit::kStart);
            EXPECT_EQ(dialog.Controls()[CTestInit::kFormatResult].text, "NG");
            EXPECT_EQ(dialog.Controls()[CTestInit::kWriteResult].text, "");
            EXPECT_TRUE(dialog.Controls()[CTestInit::kStart].enabled);
        });
    }
    PluggedUnits plugged(scratch);
    plugged.Plug({"model=QV-70R"});
    RunInitialize([&](CTestInit& dialog) {
        const ControlTable& t = dialog.Controls();
        ui.onFormPump = [&] {
            if (t[CTestInit::kCancel].enabled && !SlotFile(0).empty())
                dialog.Click(CTestInit::kCancel);
        };
        dialog.Click(CTestInit::kStart);
        ui.onFormPump = nullptr;
        EXPECT_EQ(t[CTestInit::kFormatResult].text, "OK");
        EXPECT_EQ(t[CTestInit::kWriteResult].text, "NG");
        EXPECT_EQ(SlotFile(2), "");
        dialog.Click(CTestInit::kStart);
        EXPECT_EQ(t[CTestInit::kWriteResult].text, "OK");
    });
    EXPECT_EQ(SoundSlots(), (std::vector<std::string>{"SIGN0010.WAV", "SIGN0025.WAV", "SIGN0020.WAV", ""}));
}

} // namespace
} // namespace qv70::test
