#include "last_error.h"

namespace {
// Per thread, like the platform's own: one thread's failure never shows up
// in another thread's GetLastError.
thread_local DWORD t_lastError = 0;
} // namespace

DWORD WINAPI GetLastError() {
    return t_lastError;
}

void WINAPI SetLastError(DWORD errorCode) {
    t_lastError = errorCode;
}
