// The two ends of a BOOL call of the platform: FALSE with the reason in the
// thread's last error, or TRUE with the last error cleared.
#pragma once

#include "last_error.h"

namespace qv70::win32 {

inline BOOL FailWithError(DWORD error) {
    SetLastError(error);
    return FALSE;
}

inline BOOL SucceedClearingError() {
    SetLastError(0);
    return TRUE;
}

} // namespace qv70::win32
