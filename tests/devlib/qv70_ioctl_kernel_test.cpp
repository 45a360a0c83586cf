// The shared control-code header as the driver sees it: next to the stand-in
// kernel's own types and CTL_CODE macro.
#include "ioctl.h"
#include "nt_types.h"
#include "qv70_ioctl.h"

#include <gtest/gtest.h>

namespace {

static_assert(IOCTL_QV70_COMMAND == CTL_CODE(FILE_DEVICE_UNKNOWN, 0x400, METHOD_BUFFERED, FILE_ANY_ACCESS));
static_assert(IOCTL_QV70_FORMAT == CTL_CODE(FILE_DEVICE_UNKNOWN, 0x806, METHOD_BUFFERED, FILE_ANY_ACCESS));

TEST(Qv70IoctlKernel, InterfaceClassFitsTheKernelGuid) {
    const GUID expected = {0x9A0BD4EA, 0xC6F9, 0x4314, {0x8D, 0xB9, 0x46, 0xB2, 0xBB, 0x5B, 0xC1, 0xDB}};
    EXPECT_TRUE(kQv70DeviceInterfaceClass == expected);
}

} // namespace
