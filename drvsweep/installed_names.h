// Which of an installation's names DrvSweep may delete: only a third-party
// driver's own items.  An INF is a bare "oem<digits>.inf" name in the inf
// folder; a driver file is a ".sys" file directly in System32\drivers below
// the Windows folder, whatever form its image path takes; the in-box WinUSB
// service is never collected.  Letter case is ignored, as the platform does.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace drvsweep {

// Names compared without regard to case are kept in lower case.
std::string LowerCase(std::string_view text);

bool IsThirdPartyInfName(std::string_view infPath);
// An InfPath that is no bare file name (separators, a drive, ".."): neither
// an in-box INF nor a third-party one, refused.
bool IsMalformedInfPath(std::string_view infPath);
bool IsWinUsbService(std::string_view service);

// The driver file's path relative to the Windows folder, in the one form
// "system32\drivers\NAME.sys" (lower case) used for deleting and comparing,
// from any of the forms a service's ImagePath takes: relative to the Windows
// folder, "\SystemRoot\...", "%SystemRoot%\...", "\??\C:\WINDOWS\..." or
// "C:\WINDOWS\..." (windowsDirectory as GetWindowsDirectoryA gives it).
// nullopt (refused) for ".." or anything that is not such a file.
std::optional<std::string> DriverFileOfImagePath(std::string_view imagePath,
                                                 std::string_view windowsDirectory);

} // namespace drvsweep
