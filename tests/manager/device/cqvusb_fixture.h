// The fixture of the CQVUsb tests: a recording device bound as the shared
// device (so every DeviceRef of the operations reaches it), the scripted
// UiPort, a working folder and a scratch folder.
#pragma once

#include "cqvusb.h"
#include "device_library.h"
#include "recording_device.h"
#include "scratch_dir.h"
#include "scripted_ui_port.h"
#include "working_folder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace qv70::test {

// A canonical wave file of `sampleBytes` bytes of samples.
inline std::string CanonicalWave(std::uint32_t sampleBytes, char fill = 'x') {
    std::string bytes = "RIFF";
    auto put32 = [&bytes](std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            bytes.push_back(char(v >> (8 * i)));
    };
    auto put16 = [&bytes](std::uint16_t v) {
        bytes.push_back(char(v));
        bytes.push_back(char(v >> 8));
    };
    put32(36 + sampleBytes);
    bytes += "WAVEfmt ";
    put32(16);
    put16(1);
    put16(1);
    put32(44100);
    put32(88200);
    put16(2);
    put16(16);
    bytes += "data";
    put32(sampleBytes);
    bytes.append(sampleBytes, fill);
    return bytes;
}

class CQVUsbTest : public ::testing::Test {
protected:
    CQVUsbTest() : scratch(QV70_TEST_TMP), workingFolder(scratch.Path()), binding(context) {
        context.ui = &ui;
        context.workingFolder = &workingFolder;
        context.unitPanel.model = "QV-70A";
        ShareDevice(&device);
    }
    ~CQVUsbTest() override { ReleaseSharedDevice(); }

    std::string MakeFile(const std::string& name, const std::string& bytes) {
        const std::string path = scratch / name;
        WriteFileBytes(path, bytes);
        return path;
    }

    ScratchDir scratch;
    RecordingDevice device;
    ScriptedUiPort ui;
    WorkingFolder workingFolder;
    UnitContext context;
    UnitContextBinding binding;
};

} // namespace qv70::test
