// The platform's translation of a driver's NTSTATUS into the Win32 error code
// that GetLastError reports after a failed file or device call.
#pragma once

#include "win32_types.h"

// ERROR_SUCCESS for success codes; ERROR_MR_MID_NOT_FOUND for a status the
// table does not know, as the platform answers.
DWORD WINAPI RtlNtStatusToDosError(LONG status);
