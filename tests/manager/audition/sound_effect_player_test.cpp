// SoundEffectPlayer through a real sound server: a private PulseAudio with a
// null sink plays a sox-made tone; the sink's monitor is recorded with parec
// and sox measures how long and how loud the sound was, and that nothing
// sounds after Stop. Every wait is bounded; without a server the test skips.
#include "run_process.h"
#include "scratch_dir.h"
#include "sound_effect_player.h"

#include <QAudioDevice>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMediaDevices>

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <regex>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace qv70::test {
namespace {

bool HaveProgram(const std::string& name) {
    return RunProcess("command -v " + name).exitCode == 0;
}

// A child process with its output in a file; ended (SIGINT, then SIGKILL
// after a bounded wait) when the object goes.
class Child {
public:
    // Everything the child needs is made before the fork: the test program
    // has threads by then, and the child may only call what is safe there.
    Child(std::vector<std::string> args, const std::string& log) {
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const int none = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(out, 1);
            ::dup2(out, 2);
            ::dup2(none, 0);
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(out);
        ::close(none);
    }
    ~Child() { End(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool Alive() { return m_pid > 0 && ::waitpid(m_pid, nullptr, WNOHANG) == 0; }
    void End() {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGINT);
        for (int i = 0; i < 30 && ::waitpid(m_pid, nullptr, WNOHANG) == 0; ++i)
            ::usleep(100'000);
        if (::kill(m_pid, 0) == 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
};

// Runs the event loop until `done` or `ms` have passed; true when done.
bool WaitFor(const std::function<bool()>& done, int ms) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

void Spin(int ms) {
    WaitFor([] { return false; }, ms);
}

// "Length (seconds):    1.000000" and the like from sox's stat.
double Stat(const std::string& output, const std::string& name) {
    const std::regex line(name + R"(:\s+(-?[0-9.]+))");
    std::smatch match;
    return std::regex_search(output, match, line) ? std::stod(match[1]) : -1.0;
}

// The recordings: 16-bit mono at 44,100 samples per second.
constexpr long kHeaderBytes = 44;
constexpr long kBytesPerSecond = 88200;

long FileBytes(const std::string& path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    return error ? 0 : long(size);
}

struct Sound {
    double seconds = -1; // from the first to the last sound
    double rms = -1;
    double peak = -1;
};

// The audible part of a recording: silence cut off both ends.
Sound Audible(const std::string& recording, const std::string& trimmed) {
    const ProcessResult cut = RunProcess("sox " + ShellQuote(recording) + " " + ShellQuote(trimmed) +
                                         " silence 1 0.01 1% reverse silence 1 0.01 1% reverse 2>&1");
    if (cut.exitCode != 0)
        return {};
    const ProcessResult stat = RunProcess("sox " + ShellQuote(trimmed) + " -n stat 2>&1");
    return {Stat(stat.output, R"(Length \(seconds\))"), Stat(stat.output, "RMS\\s+amplitude"),
            Stat(stat.output, "Maximum amplitude")};
}

// How long a tone of RMS `toneRms` carries the recorded energy: a gap the
// loaded machine lets into the sound moves its end, not its energy.
double ToneSeconds(const Sound& sound, double toneRms) {
    return sound.rms * sound.rms * sound.seconds / (toneRms * toneRms);
}

class SoundEffectPlayerAudioTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        for (const char* program : {"pulseaudio", "pactl", "parec", "sox", "timeout"})
            if (!HaveProgram(program)) {
                s_skipReason = std::string(program) + " is not installed";
                return;
            }
        const std::string dir = std::string(QV70_TEST_TMP) + "/sound-server." + std::to_string(::getpid());
        RunProcess("rm -rf " + ShellQuote(dir) + " && mkdir -p " + ShellQuote(dir));
        s_address = "unix:" + dir + "/native";
        // The server's own places, so it touches nothing of the user's; the
        // superuser may run it too (with a warning).
        for (const char* variable : {"HOME", "XDG_RUNTIME_DIR", "PULSE_RUNTIME_PATH", "PULSE_STATE_PATH"})
            ::setenv(variable, dir.c_str(), 1);
        ::setenv("PULSE_SERVER", s_address.c_str(), 1);
        s_server = new Child({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                              "--use-pid-file=no", "--disable-shm=yes", "--log-target=stderr", "-L",
                              "module-native-protocol-unix socket=" + dir + "/native auth-anonymous=1", "-L",
                              "module-null-sink sink_name=qv70"},
                             dir + "/pulseaudio.log");
        bool ready = false;
        for (int i = 0; i < 50 && !ready && s_server->Alive(); ++i) {
            ready = RunProcess("timeout 5 pactl info >/dev/null 2>&1").exitCode == 0;
            if (!ready)
                ::usleep(100'000);
        }
        if (!ready) {
            s_skipReason = "no sound server could start: " + ReadFileBytes(dir + "/pulseaudio.log");
            return;
        }
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        static int argc = 1;
        static char name[] = "qv70-audio-test";
        static char* argv[] = {name, nullptr};
        new QGuiApplication(argc, argv); // lives until the process ends
        if (QMediaDevices::audioOutputs().isEmpty())
            s_skipReason = "Qt sees no audio output";
    }

    static void TearDownTestSuite() {
        delete s_server;
        s_server = nullptr;
    }

    void SetUp() override {
        if (!s_skipReason.empty())
            GTEST_SKIP() << s_skipReason;
        m_player = std::make_unique<SoundEffectPlayer>([this] { ++m_beeps; });
    }

    void TearDown() override { m_player.reset(); }

    std::string Tone(const std::string& name, int seconds) {
        const std::string path = scratch / name;
        const ProcessResult made = RunProcess("sox -n -r 44100 -b 16 -c 1 " + ShellQuote(path) + " synth " +
                                              std::to_string(seconds) + " sine 440 vol 0.5 2>&1");
        EXPECT_EQ(made.exitCode, 0) << made.output;
        return path;
    }

    // Starts recording the sink's monitor; returns once the server hears it.
    std::unique_ptr<Child> Record(const std::string& path) {
        auto recorder = std::make_unique<Child>(
            std::vector<std::string>{"parec", "--server=" + s_address, "--device=qv70.monitor",
                                     "--rate=44100", "--channels=1", "--format=s16le", "--latency-msec=20",
                                     "--file-format=wav", path},
            path + ".log");
        EXPECT_TRUE(WaitFor([] { return !Streams("source-outputs").empty(); }, 10000))
            << "parec never connected";
        return recorder;
    }

    // The server's streams of one kind ("sink-inputs": what is playing).
    static std::string Streams(const std::string& kind) {
        return RunProcess("timeout 5 pactl list short " + kind + " 2>/dev/null").output;
    }

    static inline std::string s_skipReason;
    static inline std::string s_address;
    static inline Child* s_server = nullptr;

    ScratchDir scratch{QV70_TEST_TMP};
    std::unique_ptr<SoundEffectPlayer> m_player;
    int m_beeps = 0;
};

TEST_F(SoundEffectPlayerAudioTest, PlaysAWholeToneAtItsLevel) {
    const std::string tone = Tone("tone1.wav", 1);
    const std::string recording = scratch / "whole.wav";
    auto recorder = Record(recording);

    m_player->Play(tone);
    EXPECT_TRUE(WaitFor([&] { return m_player->IsPlaying(); }, 5000));
    EXPECT_TRUE(WaitFor([&] { return !m_player->IsPlaying(); }, 10000));
    // The server hands the monitor's sound over in blocks of up to two
    // seconds: the tone's end is in the file once that much more came.
    const long played = FileBytes(recording);
    WaitFor([&] { return FileBytes(recording) >= played + 5 * kBytesPerSecond / 2; }, 10000);
    recorder->End();

    const Sound sound = Audible(recording, scratch / "whole-trimmed.wav");
    // A second of sine at half scale (RMS 0.5 / sqrt(2)) at its level. On a
    // loaded machine the sound system loses up to about 0.16 s of it.
    const double toneSeconds = ToneSeconds(sound, 0.5 / std::sqrt(2.0));
    EXPECT_GT(toneSeconds, 0.8) << sound.seconds << " s, RMS " << sound.rms;
    EXPECT_LT(toneSeconds, 1.1) << sound.seconds << " s, RMS " << sound.rms;
    EXPECT_NEAR(sound.peak, 0.5, 0.03);
    EXPECT_LT(sound.seconds, 1.5);
    EXPECT_EQ(m_beeps, 0);
}

// A five-second tone stopped after one: its stream leaves the server, and a
// recording made afterwards, while the tone would still be sounding, is silent.
TEST_F(SoundEffectPlayerAudioTest, StopSilencesTheSound) {
    const std::string tone = Tone("tone5.wav", 5);
    m_player->Play(tone);
    ASSERT_TRUE(WaitFor([&] { return m_player->IsPlaying() && !Streams("sink-inputs").empty(); }, 10000));
    Spin(1000);
    m_player->Stop();
    EXPECT_FALSE(m_player->IsPlaying());
    EXPECT_TRUE(WaitFor([] { return Streams("sink-inputs").empty(); }, 5000)) << "a stream still plays";

    const std::string recording = scratch / "after-stop.wav";
    auto recorder = Record(recording);
    // A second of what the sink plays now; the server delivers it in blocks.
    EXPECT_TRUE(WaitFor([&] { return FileBytes(recording) >= kHeaderBytes + kBytesPerSecond; }, 10000));
    recorder->End();
    const std::string stat = RunProcess("sox " + ShellQuote(recording) + " -n stat 2>&1").output;
    EXPECT_GT(Stat(stat, R"(Length \(seconds\))"), 0.5) << stat;
    EXPECT_LT(Stat(stat, "Maximum amplitude"), 0.01) << stat;
    EXPECT_EQ(m_beeps, 0);
}

TEST_F(SoundEffectPlayerAudioTest, WhatCannotBePlayedBeeps) {
    const std::string notWave = scratch / "notes.wav";
    WriteFileBytes(notWave, "not a wave file at all");
    m_player->Play(scratch.Path()); // a folder
    EXPECT_EQ(m_beeps, 1);
    m_player->Play(scratch / "missing.wav");
    EXPECT_EQ(m_beeps, 2);
    m_player->Play(notWave);
    EXPECT_TRUE(WaitFor([&] { return m_beeps == 3; }, 5000));
    m_player->Play(notWave);
    EXPECT_TRUE(WaitFor([&] { return m_beeps == 4; }, 5000)) << "the same bad file again";
    EXPECT_FALSE(m_player->IsPlaying());
}

} // namespace
} // namespace qv70::test
