// Binding to the device library: the library "qv70dev" next to the running
// program, its export `q`, and the process-wide shared device reference.
//
// All of this runs on the user-interface thread; the shared reference has no
// lock (a debug build asserts the thread in DeviceRef).
#pragma once

#include "iqv70usbdevice.h"
#include "module_loader.h"

#include <optional>
#include <string>

namespace qv70 {

// Characters of the program path buffer, terminator included.
inline constexpr DWORD kProgramPathChars = 520;

// Loads the library and stores its object in the shared device reference.
// False, with the library unloaded again, when the library is missing, has
// no export `q`, or `q` fails or hands out no object; any object `q` handed
// out is released before its library is unloaded.  The library stays loaded
// after a success.
bool LoadDeviceLibrary();

// The shared device reference: the library's object, or nullptr while no
// load has succeeded.
IQv70UsbDevice* SharedDevice();
// Releases the shared object (at exit).  Its library stays loaded.
void ReleaseSharedDevice();
// Makes `device` the shared object without a library (tests bind a recording
// device this way); takes one reference of its own.
void ShareDevice(IQv70UsbDevice* device);

// Parts of the load, on their own for tests.
// The folder of the running program, read through a buffer of `bufferChars`;
// nullopt when the path does not fit (a cut path would name a wrong folder).
std::optional<std::string> ProgramFolder(DWORD bufferChars = kProgramPathChars);
// The WOW64 question: no when the function is missing, when the call fails,
// or when it says no.
bool IsRunningUnderWow64(IsWow64ProcessFn isWow64Process);
// "qv70dev-x64" under WOW64, else "qv70dev", plus the shared-library suffix.
std::string DeviceLibraryFileName(bool wow64);

} // namespace qv70
