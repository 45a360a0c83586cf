// The fixture of the CQVUsb tests: a recording device bound as the shared
// device (so every DeviceRef of the operations reaches it), the scripted
// UiPort, a working folder and a scratch folder.
#pragma once

#include "cqvusb.h"
#include "device_library.h"
#include "recording_device.h"
#include "scratch_dir.h"
#include "scripted_ui_port.h"
#include "wave_bytes.h"
#include "working_folder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace qv70::test {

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
