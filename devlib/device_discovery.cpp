#include "device_discovery.h"

#include "qv70_ioctl.h"
#include "setupapi.h"

#include <memory>
#include <vector>

namespace qv70::devlib {
namespace {

// Destroys the device information set on every way out.
struct DeviceInfoSetCloser {
    void operator()(void* set) const { SetupDiDestroyDeviceInfoList(set); }
};
using DeviceInfoSetHolder = std::unique_ptr<void, DeviceInfoSetCloser>;

} // namespace

std::optional<std::string> FindUnitInterfacePath(DWORD deviceIndex) {
    HDEVINFO set = SetupDiGetClassDevsA(&kQv70DeviceInterfaceClass, nullptr, nullptr,
                                        DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE)
        return std::nullopt;
    const DeviceInfoSetHolder holder(set);

    SP_DEVICE_INTERFACE_DATA interfaceData{};
    interfaceData.cbSize = sizeof interfaceData;
    if (!SetupDiEnumDeviceInterfaces(set, nullptr, &kQv70DeviceInterfaceClass, deviceIndex, &interfaceData))
        return std::nullopt;

    // First call: the size only.
    DWORD required = 0;
    SetupDiGetDeviceInterfaceDetailA(set, &interfaceData, nullptr, 0, &required, nullptr);
    if (required < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A))
        return std::nullopt;
    std::vector<char> buffer(required);
    auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(buffer.data());
    // The size of the fixed part of the record, not the offset of the path:
    // the call refuses anything else, and no unit would ever be found.
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    if (!SetupDiGetDeviceInterfaceDetailA(set, &interfaceData, detail, required, nullptr, nullptr))
        return std::nullopt;
    return std::string(detail->DevicePath);
}

} // namespace qv70::devlib
