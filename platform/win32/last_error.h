// The calling thread's last-error value, as the API keeps it.
#pragma once

#include "win32_types.h"

DWORD WINAPI GetLastError();
void WINAPI SetLastError(DWORD errorCode);
