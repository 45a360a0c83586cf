// qv70 test memory [--files DIR]: the bench memory test (format, write the
// test files, read them back, compare); qv70 test status: the unit's status
// words once, decoded as the bench test windows show them.
#include "bench_test_files.h"
#include "command_outcome.h"
#include "common_options.h"
#include "device_protocol.h"
#include "device_ref.h"
#include "memory_test.h"
#include "project_folders.h"
#include "status_readings.h"
#include "unit_session.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

namespace qv70::cli {

namespace {

struct MemoryOptions {
    std::string files;
};

// Both arrays are indexed by int(MemoryPhase), so each needs one entry per phase, in the enum's
// order.
constexpr const char* kPhaseLabels[kMemoryPhaseCount] = {"Format:", "Write:", "Read:", "Compare:"};
constexpr const char* kPhaseKeys[kMemoryPhaseCount] = {"format", "write", "read", "compare"};

// --files, else the folder the environment names, else the project root.
std::filesystem::path TestFilesFolder(const std::string& given) {
    if (!given.empty())
        return given;
    // A variable that is set but empty counts as unset.
    if (const char* named = std::getenv(kTestFilesVariable); named && *named)
        return named;
    return DefaultProjectRoot();
}

void RunTestMemory(const MemoryOptions& options) {
    UnitSession session;
    session.RequireUnit();
    CQVUsb::IdentifyUnit(); // the model picks the test files
    // Declining ends the command before the card is touched. The console UiPort is built with
    // --yes as its answer setting.
    if (!AskYesNo(session.Ui(), "The memory test formats the card and every file on it is lost. Continue?"))
        Fail();
    const bool json = SharedFlags().json;
    MemoryTestHooks hooks;
    // Called as each phase finishes. Under --json nothing is printed here, and the results come
    // out as one object at the end.
    hooks.setResult = [json](MemoryPhase phase, PhaseResult result) {
        if (!json)
            std::printf("%-9s %s\n", kPhaseLabels[int(phase)], PhaseResultText(result));
        std::fflush(stdout);
    };
    const MemoryTestOutcome outcome = RunMemoryTest(TestFilesFolder(options.files), hooks);
    if (json) {
        nlohmann::ordered_json out = nlohmann::ordered_json::object();
        // Phases left at None are left out of the object.
        for (int phase = 0; phase < kMemoryPhaseCount; ++phase)
            if (outcome.phases[phase] != PhaseResult::None)
                out[kPhaseKeys[phase]] = PhaseResultText(outcome.phases[phase]);
        std::cout << out.dump(2) << '\n';
    }
    // Fails only after the results are printed, so the output and the failing exit status both
    // reach the caller.
    if (!outcome.Passed())
        Fail();
}

// The input status in an open of its own: command 18, then the status word.
std::optional<WORD> ReadInputStatus(IQv70UsbDevice& device, DWORD index) {
    // Close runs even when Open or the command fails. An empty result then tells the caller that
    // the status could not be read.
    std::optional<WORD> word;
    if (device.Open(index) && device.SendCommand(18, nullptr))
        word = device.GetStatus();
    device.Close();
    return word;
}

std::string Hex(WORD word) {
    char text[8];
    // Always four uppercase hex digits after "0x". The 8-byte buffer holds those 6 characters and
    // the terminator.
    std::snprintf(text, sizeof text, "0x%04X", unsigned(word));
    return text;
}

// Every reading of the model's TEST1 (test 1) or TEST2 (test 2) window.
nlohmann::ordered_json Readings(const std::string& model, int test, WORD operating, WORD input) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    // When the model has no window for this test, the object stays empty.
    if (const std::optional<PollingWindow> window = PollingWindowFor(model, test))
        for (const StatusReading& r : ReadingsOf(*window))
            out[std::string(r.group) + (*r.item ? " " : "") + r.item] =
                std::string(ReadingText(r, operating, input));
    return out;
}

void PrintStatus(const nlohmann::ordered_json& status) {
    for (const auto& [key, value] : status.items()) {
        // The nested "keys" and "inputs" objects print as indented label and text lines with no
        // heading. Other values print as "key: value", and a null value is dumped as null.
        if (value.is_object()) {
            for (const auto& [label, text] : value.items())
                std::printf("  %s %s\n", label.c_str(), text.get<std::string>().c_str());
        } else {
            std::printf("%s: %s\n", key.c_str(),
                        value.is_string() ? value.get<std::string>().c_str() : value.dump().c_str());
        }
    }
}

void RunTestStatus() {
    UnitSession session;
    session.RequireUnit();
    const DWORD index = SharedFlags().unit;
    DeviceRef device;
    // The identity and the input status come from separate opens of the same device index.
    const std::optional<UnitIdentity> identity = ReadUnitIdentity(*device, index, SleepForReal, true);
    const std::optional<WORD> input = ReadInputStatus(*device, index);
    // Any missing reading, or StatusNamesACode being false, ends the command with the device
    // layer's not-ready message.
    if (!identity || !input || !identity->StatusNamesACode())
        Fail(CQVUsb::WriteResultMessage(ERROR_NOT_READY, {}));
    // The name is empty when the model has none. The "model" field is still written as null in
    // that case.
    const std::string model = identity->modelName ? identity->modelName : "";
    nlohmann::ordered_json status = {
        {"model", identity->modelName ? nlohmann::ordered_json(model) : nlohmann::ordered_json(nullptr)},
        {"unit", identity->unitNumber ? nlohmann::ordered_json(*identity->unitNumber)
                                      : nlohmann::ordered_json(nullptr)},
        {"firmware", identity->firmwareVersion ? nlohmann::ordered_json(*identity->firmwareVersion)
                                               : nlohmann::ordered_json(nullptr)},
        {"operating_status", Hex(identity->status)},
        {"input_status", Hex(*input)},
        {"keys", Readings(model, 1, identity->status, *input)},
        {"inputs", Readings(model, 2, identity->status, *input)},
    };
    if (SharedFlags().json)
        std::cout << status.dump(2) << '\n';
    else
        PrintStatus(status);
}

} // namespace

void SetupTestCommands(CLI::App& app) {
    CLI::App* test = app.add_subcommand("test", "Bench tests of a unit");
    // A bare "qv70 test" is refused, because exactly one of memory or status must follow.
    test->require_subcommand(1);

    // Held by a shared pointer so the options outlive this function for the callback that runs
    // after parsing.
    auto memory = std::make_shared<MemoryOptions>();
    CLI::App* mem = test->add_subcommand(
        "memory", "Format the card, write the test files, read them back and compare (asks first)");
    mem->add_option("--files", memory->files,
                    std::string("Folder of the test files (default: $") + kTestFilesVariable +
                        ", else the project root)");
    BindCommand(*mem, kFlagUnit | kFlagYes | kFlagJson, [memory] { RunTestMemory(*memory); });

    CLI::App* status = test->add_subcommand("status", "Read the operating and input status once, decoded");
    BindCommand(*status, kFlagUnit | kFlagJson, RunTestStatus);
}

} // namespace qv70::cli
