// The modules loaded into the process, as the module calls see them: found by
// the platform's file name of a library ("DrvSweep.dll"), and asked for their
// path.
#pragma once

#include <optional>
#include <string>

namespace qv70::win32 {

// The handle of the loaded module whose file name is the name's base ("X" of
// "X.dll" or of "folder\X.dll") plus the shared-library suffix, with or
// without a "lib" prefix, letter case ignored; nullptr when none is loaded.
// Takes no reference, as the platform's lookup does.
void* FindLoadedModule(const std::string& platformName);

// The path of a module handle that dlopen gave; nullopt for anything else.
std::optional<std::string> LoadedModulePath(void* module);

} // namespace qv70::win32
