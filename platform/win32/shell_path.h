// The shell's path helpers (shlwapi subset) with the platform's rules: "\" and
// "/" both separate, "X:" starts a drive path, "\\" a network path, buffers
// hold MAX_PATH characters.  Nothing here touches the file system.
#pragma once

#include "win32_types.h"

// The file name part: after the last separator or drive colon (the whole text
// when there is none).
LPSTR WINAPI PathFindFileNameA(LPCSTR path);
// Cuts the last component and its separator ("C:\a\b" -> "C:\a", "C:\a" ->
// "C:\", "a" -> ""); TRUE when something was cut.
BOOL WINAPI PathRemoveFileSpecA(LPSTR path);
// dest = dir joined with file, "." and ".." resolved (".." stops at the
// root).  A file that is a drive or network path wins; one that starts with
// a separator goes to dir's drive root.  nullptr (dest untouched) when the
// result would not fit MAX_PATH.  dest may be dir.
LPSTR WINAPI PathCombineA(LPSTR dest, LPCSTR dir, LPCSTR file);
// PathCombineA(path, path, more), more's leading separator dropped unless it
// is a network path.
BOOL WINAPI PathAppendA(LPSTR path, LPCSTR more);
// Replaces the file name's extension (from its last '.') with ext, or adds
// it; FALSE (path untouched) when the result would not fit MAX_PATH.
BOOL WINAPI PathRenameExtensionA(LPSTR path, LPCSTR ext);
