#include "device_library.h"

#include <vector>

namespace qv70 {

namespace {

constexpr const char* kSharedLibrarySuffix = ".so";

// The shared device reference.  Released at exit; the library itself is
// never unloaded, so the object's code is still there when that happens.
class SharedDeviceHolder {
public:
    constexpr SharedDeviceHolder() = default;
    ~SharedDeviceHolder() { Reset(nullptr); }
    IQv70UsbDevice* Get() const { return m_device; }
    void Reset(IQv70UsbDevice* device) {
        IQv70UsbDevice* old = m_device;
        m_device = device;
        if (old)
            old->Release();
    }

private:
    IQv70UsbDevice* m_device = nullptr;
};

constinit SharedDeviceHolder g_sharedDevice;

IsWow64ProcessFn LookUpIsWow64Process() {
    const HMODULE kernel32 = GetModuleHandleA("kernel32.dll");
    return kernel32 ? reinterpret_cast<IsWow64ProcessFn>(GetProcAddress(kernel32, "IsWow64Process"))
                    : nullptr;
}

// Asks `q` for the object.  A failing `q` or one that hands out no object is
// a failure; an object handed out with a failure is released here, while its
// library's code is still loaded.
IQv70UsbDevice* CreateDevice(Qv70CreateDeviceFn q) {
    IQv70UsbDevice* device = nullptr;
    const HRESULT hr = q(&device);
    if (SUCCEEDED(hr) && device)
        return device;
    if (device)
        device->Release();
    return nullptr;
}

} // namespace

std::optional<std::string> ProgramFolder(DWORD bufferChars) {
    std::vector<char> path(bufferChars);
    const DWORD length = GetModuleFileNameA(nullptr, path.data(), bufferChars);
    if (length == 0 || length >= bufferChars)
        return std::nullopt;
    std::string folder(path.data(), length);
    const std::size_t slash = folder.rfind('/');
    if (slash == std::string::npos)
        return std::nullopt;
    folder.resize(slash);
    return folder;
}

bool IsRunningUnderWow64(IsWow64ProcessFn isWow64Process) {
    BOOL wow64 = FALSE;
    return isWow64Process && isWow64Process(GetCurrentProcess(), &wow64) && wow64;
}

std::string DeviceLibraryFileName(bool wow64) {
    return std::string(wow64 ? "qv70dev-x64" : "qv70dev") + kSharedLibrarySuffix;
}

bool LoadDeviceLibrary() {
    const std::optional<std::string> folder = ProgramFolder();
    if (!folder)
        return false;
    const std::string path =
        *folder + "/" + DeviceLibraryFileName(IsRunningUnderWow64(LookUpIsWow64Process()));
    const HMODULE library = LoadLibraryA(path.c_str());
    if (!library)
        return false;
    const auto q = reinterpret_cast<Qv70CreateDeviceFn>(GetProcAddress(library, kQv70CreateDeviceExport));
    IQv70UsbDevice* device = q ? CreateDevice(q) : nullptr;
    if (!device) {
        FreeLibrary(library);
        return false;
    }
    g_sharedDevice.Reset(device);
    return true;
}

IQv70UsbDevice* SharedDevice() {
    return g_sharedDevice.Get();
}

void ReleaseSharedDevice() {
    g_sharedDevice.Reset(nullptr);
}

void ShareDevice(IQv70UsbDevice* device) {
    if (device)
        device->AddRef();
    g_sharedDevice.Reset(device);
}

} // namespace qv70
