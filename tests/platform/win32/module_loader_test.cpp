// Module loading over the dynamic loader, with a real module of the build.
#include "last_error.h"
#include "module_loader.h"
#include "winerror.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace {

// Loads a real module of the build, finds one export and misses another, then frees the module.
// Clearing the last error first shows that the failed lookup set ERROR_PROC_NOT_FOUND itself, and
// that the code is not left over from an earlier call.
TEST(ModuleLoader, LoadsLooksUpAndFrees) {
    const HMODULE module = LoadLibraryA(QV70_SOME_MODULE);
    ASSERT_NE(module, nullptr);
    EXPECT_NE(GetProcAddress(module, "q"), nullptr);
    SetLastError(0);
    EXPECT_EQ(GetProcAddress(module, "no_such_export"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
    EXPECT_TRUE(FreeLibrary(module));
}

TEST(ModuleLoader, MissingModule) {
    // Cleared first for the same reason: only the failed load can supply ERROR_MOD_NOT_FOUND.
    SetLastError(0);
    EXPECT_EQ(LoadLibraryA("/no/such/qv70dev.so"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    // An empty name is refused too; only its null result is checked here, not its error code.
    EXPECT_EQ(LoadLibraryA(""), nullptr);
    EXPECT_FALSE(FreeLibrary(nullptr));
}

// KERNEL32.DLL is found without being loaded. Its IsWow64Process reports that the process is not
// WOW64, while IsWow64Process2 and user32.dll are both absent.
TEST(ModuleLoader, Kernel32AnswersTheWow64QuestionWithNo) {
    const HMODULE kernel32 = GetModuleHandleA("KERNEL32.DLL");
    ASSERT_NE(kernel32, nullptr);
    const auto fn = reinterpret_cast<IsWow64ProcessFn>(GetProcAddress(kernel32, "IsWow64Process"));
    ASSERT_NE(fn, nullptr);
    // Starts as TRUE so the check below proves that the call wrote FALSE.
    BOOL wow64 = TRUE;
    EXPECT_TRUE(fn(GetCurrentProcess(), &wow64));
    EXPECT_FALSE(wow64);
    EXPECT_EQ(GetProcAddress(kernel32, "IsWow64Process2"), nullptr);
    EXPECT_EQ(GetModuleHandleA("user32.dll"), nullptr);
}

TEST(ModuleLoader, ProgramFileNameAndItsTruncation) {
    const std::string program = QV70_TEST_PROGRAM;
    const auto length = static_cast<DWORD>(program.size());
    char path[4096];
    // The return value is the path length without its terminator.
    EXPECT_EQ(GetModuleFileNameA(nullptr, path, sizeof path), length);
    EXPECT_EQ(path, program);

    struct Case {
        DWORD size;
        DWORD result;
        DWORD lastError;
    };
    // Example with a program path of length n: a size of n+1 copies everything. A size of n copies
    // n-1 characters plus a terminator and returns n with ERROR_INSUFFICIENT_BUFFER. A size of 5
    // copies four characters and returns 5.
    const Case cases[] = {
        {length + 1, length, ERROR_SUCCESS}, // fits with its terminator
        {length, length, ERROR_INSUFFICIENT_BUFFER},
        {5, 5, ERROR_INSUFFICIENT_BUFFER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        // Filling with 'x' means strlen can only stop at a terminator the call wrote.
        std::memset(path, 'x', sizeof path);
        // A nonzero starting value proves that the fitting case sets ERROR_SUCCESS itself.
        SetLastError(12345);
        EXPECT_EQ(GetModuleFileNameA(nullptr, path, c.size), c.result);
        EXPECT_EQ(GetLastError(), c.lastError);
        EXPECT_EQ(std::strlen(path), std::min(c.size - 1, length));
        // rfind at position 0 finds 0 only when the copied text is a prefix of the program path.
        EXPECT_EQ(program.rfind(path, 0), 0u);
    }
    // A zero-size buffer yields 0.
    EXPECT_EQ(GetModuleFileNameA(nullptr, path, 0), 0u);
}

TEST(ModuleLoader, ALoadedLibraryIsFoundByItsPlatformNameAndGivesItsPath) {
    const std::string path = QV70_SOME_MODULE;
    const std::string file = path.substr(path.rfind('/') + 1);
    // Example: "/a/b/x.so" gives the file "x.so" and the platform name "x.dll".
    const std::string platformName = file.substr(0, file.rfind('.')) + ".dll"; // "x.so" is "x.dll" there
    // The first test frees its own load, so nothing in this process should hold the module yet.
    EXPECT_EQ(GetModuleHandleA(platformName.c_str()), nullptr) << "not loaded yet";

    const HMODULE module = LoadLibraryA(path.c_str());
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(GetModuleHandleA(platformName.c_str()), module);
    // Lookup matches the file name only and ignores any directory written before it.
    EXPECT_EQ(GetModuleHandleA(("C:\\somewhere\\" + platformName).c_str()), module);
    char found[4096] = {};
    EXPECT_EQ(GetModuleFileNameA(module, found, sizeof found), DWORD(path.size()));
    EXPECT_EQ(found, path);
    int notAModule = 0;
    // An address that is not a module handle fails with ERROR_MOD_NOT_FOUND.
    EXPECT_EQ(GetModuleFileNameA(reinterpret_cast<HMODULE>(&notAModule), found, sizeof found), 0u);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);

    EXPECT_TRUE(FreeLibrary(module));
    // After the single FreeLibrary the name no longer resolves, so none of the GetModuleHandleA
    // calls added a reference.
    EXPECT_EQ(GetModuleHandleA(platformName.c_str()), nullptr) << "the lookup took no reference";
}

} // namespace
