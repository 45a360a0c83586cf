/*
 * The shared cancel rule: a request is refused while cancelling is disabled or already done.
 */
#include "progress_window.h"

namespace qv70 {

bool CancelState::RequestCancel() {
    if (!ButtonEnabled())
        return false;
    m_cancelled = true;
    return true;
}

} // namespace qv70
