// The main view's fixture: the real device library (loaded with dlopen) over
// the stand-in kernel, QV70_USB and simulated units plugged for one test; the
// scripted UiPort; the document with its project folder in a scratch folder.
#pragma once

#include "cqvusb.h"
#include "device_library.h"
#include "qv70man_doc.h"
#include "qv70man_view.h"
#include "scratch_dir.h"
#include "scripted_ui_port.h"
#include "sim_bus.h"
#include "wave_bytes.h"
#include "working_folder.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace qv70::test {

// The real device library over the stand-in kernel and QV70_USB, loaded once
// per test program with no units plugged; tests plug their own.
inline void LoadDeviceLibraryForTests() {
    static bool loaded = false;
    if (loaded)
        return;
    unsetenv("QV70_SIM_CONFIG");
    setenv("QV70_UNIT_DRIVER", QV70_USB_DRIVER, 1);
    void* library = dlopen(QV70_DEVLIB, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto create = reinterpret_cast<Qv70CreateDeviceFn>(dlsym(library, kQv70CreateDeviceExport));
    ASSERT_NE(create, nullptr);
    IQv70UsbDevice* object = nullptr;
    ASSERT_EQ(create(&object), S_OK);
    ShareDevice(object);
    object->Release();
    object->Open(kMaxUnits); // boots the kernel: no units yet
    loaded = true;
}

// Simulated units plugged for one test, pulled again with the object.
class PluggedUnits {
public:
    explicit PluggedUnits(const ScratchDir& scratch) : m_scratch(scratch) {}
    ~PluggedUnits() {
        for (int port : ports)
            UnplugPort(port);
    }
    PluggedUnits(const PluggedUnits&) = delete;
    PluggedUnits& operator=(const PluggedUnits&) = delete;

    // Units ("model=QV-70A id=3"), each with a card image of its own (16 MB
    // unless the line names a size), in order.
    void Plug(const std::vector<std::string>& units) {
        std::vector<std::string> lines;
        for (const std::string& unit : units) {
            std::string line = unit + " card=" + m_scratch / ("card" + std::to_string(m_cards++) + ".img");
            if (unit.find("size=") == std::string::npos)
                line += " size=16";
            lines.push_back(line);
        }
        std::string error;
        const std::vector<int> plugged = PlugSimulatedUnits(m_scratch.Path(), lines, &error);
        ASSERT_EQ(plugged.size(), units.size()) << error;
        ports.insert(ports.end(), plugged.begin(), plugged.end());
    }

    std::vector<int> ports;

private:
    const ScratchDir& m_scratch;
    int m_cards = 0;
};

// Files on a unit's card, straight through the device object.
inline DWORD PutUnitFile(DWORD index, const std::string& name, const std::string& bytes) {
    IQv70UsbDevice& device = *SharedDevice();
    DWORD result = device.OpenFileForWrite(index, name.c_str());
    for (std::size_t done = 0; result == ERROR_SUCCESS && done < bytes.size(); done += kTransferChunkBytes)
        result = device.WriteFileData(bytes.data() + done,
                                      DWORD(std::min<std::size_t>(kTransferChunkBytes, bytes.size() - done)));
    DWORD count = 0;
    if (result == ERROR_SUCCESS)
        result = device.EndWrite(&count);
    device.CloseFile();
    return result;
}

inline std::optional<std::string> UnitFile(DWORD index, const std::string& name) {
    IQv70UsbDevice& device = *SharedDevice();
    std::optional<std::string> bytes;
    DWORD size = 0;
    if (device.OpenFileForRead(index, name.c_str()) == ERROR_SUCCESS && device.GetFileSize(&size)) {
        std::string data(size, '\0');
        bool ok = true;
        for (DWORD done = 0; ok && done < size; done += kTransferChunkBytes)
            ok = device.ReadFileData(data.data() + done, std::min<DWORD>(kTransferChunkBytes, size - done));
        if (ok)
            bytes = data;
    }
    device.CloseFile();
    return bytes;
}

// Starts playing `name` on unit `index`, which is then busy.
inline bool StartPlaying(DWORD index, const std::string& name) {
    IQv70UsbDevice& device = *SharedDevice();
    if (!device.Open(index))
        return false;
    const bool ok = device.SelectPlayFile(name.c_str()) && device.SetMode(1);
    device.Close();
    return ok;
}

class MainViewTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { LoadDeviceLibraryForTests(); }

    MainViewTest()
        : scratch(QV70_TEST_TMP), units(scratch), workingFolder(scratch.Path()), binding(context),
          document(ui, view, workingFolder, unlocked, scratch / "PROJECT") {
        context.ui = &ui;
        context.workingFolder = &workingFolder;
        view.SetDocument(&document);
        document.OnNewDocument();
    }

    void Plug(const std::vector<std::string>& lines) { units.Plug(lines); }
    void PlugAndOpen(const std::vector<std::string>& lines) {
        Plug(lines);
        view.Open();
    }

    const Control& C(int id) const { return view.Controls()[id]; }
    std::string SlotLabelShown(std::size_t slot) const { return C(mainform::SlotButtonId(slot)).text; }

    ScratchDir scratch;
    PluggedUnits units;
    std::vector<int>& ports = units.ports;
    ScriptedUiPort ui;
    WorkingFolder workingFolder;
    UnitContext context;
    UnitContextBinding binding;
    bool unlocked = false;
    CQV70manV2View view{context, unlocked};
    CQV70manV2Doc document;
};

// A canonical wave file with `sampleBytes` bytes of samples.
inline std::string Wave(std::uint32_t sampleBytes) {
    return CanonicalWave(sampleBytes, '\x11');
}

} // namespace qv70::test
