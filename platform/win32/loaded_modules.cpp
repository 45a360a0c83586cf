// Lookup of loaded modules over the dynamic loader's list.
#include "loaded_modules.h"

#include <dlfcn.h>
#include <link.h>
#include <strings.h>

#include <string_view>
#include <vector>

namespace qv70::win32 {
namespace {

// Matched with its letter case, unlike the base name.
constexpr std::string_view kSuffix = ".so";

// "C:\x\DrvSweep.dll" -> "DrvSweep".
std::string BaseName(std::string_view name) {
    // Both separators count; a name without a dot is kept whole, since substr with npos takes the
    // rest.
    const size_t slash = name.find_last_of("\\/");
    if (slash != std::string_view::npos)
        name.remove_prefix(slash + 1);
    const size_t dot = name.rfind('.');
    return std::string(name.substr(0, dot));
}

bool SameFileName(std::string_view path, const std::string& base) {
    const size_t slash = path.rfind('/');
    std::string_view file = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // The "lib" prefix is dropped only when the rest then has exactly the base's length plus
    // ".so": for base "DrvSweep", "libDrvSweep.so" (14 = 3 + 8 + 3) is stripped.
    if (file.size() > 3 && strncasecmp(file.data(), "lib", 3) == 0 &&
        file.size() == 3 + base.size() + kSuffix.size())
        file.remove_prefix(3);
    return file.size() == base.size() + kSuffix.size() &&
           strncasecmp(file.data(), base.data(), base.size()) == 0 && file.substr(base.size()) == kSuffix;
}

struct Search {
    std::string base;
    std::string path;
};

int VisitObject(dl_phdr_info* info, size_t, void* context) {
    auto* search = static_cast<Search*>(context);
    if (info->dlpi_name && SameFileName(info->dlpi_name, search->base)) {
        search->path = info->dlpi_name;
        // A nonzero return stops the walk and becomes dl_iterate_phdr's result, which
        // FindLoadedModule reads as found.
        return 1;
    }
    return 0;
}

} // namespace

void* FindLoadedModule(const std::string& platformName) {
    Search search{BaseName(platformName), {}};
    if (search.base.empty() || !dl_iterate_phdr(&VisitObject, &search))
        return nullptr;
    // RTLD_NOLOAD returns a handle only for an object already loaded, and adds a reference.
    void* module = dlopen(search.path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (module)
        dlclose(module); // still loaded: the lookup only names it
    return module;
}

std::optional<std::string> LoadedModulePath(void* module) {
    // Only handles of loaded objects are followed: a foreign pointer is never
    // handed to the loader.
    std::vector<std::string> paths;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* context) {
            // The main program comes with an empty name and is skipped; names are gathered first
            // so that dlopen runs after the walk.
            if (info->dlpi_name && *info->dlpi_name)
                static_cast<std::vector<std::string>*>(context)->push_back(info->dlpi_name);
            return 0;
        },
        &paths);
    for (const std::string& path : paths) {
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (handle)
            dlclose(handle);
        // Each dlopen reference is dropped before comparing, so the search leaves reference counts
        // as they were.
        if (handle && handle == module)
            return path;
    }
    return std::nullopt;
}

} // namespace qv70::win32
