// Thread-local IRQL with the verifier's checks on raising and lowering.
#include "irql.h"

#include "verifier.h"

namespace {
// Each thread starts at PASSIVE_LEVEL and keeps its own level, so raising it in one thread never
// changes another thread's level.
thread_local KIRQL t_irql = PASSIVE_LEVEL;
}

KIRQL KeGetCurrentIrql() {
    return t_irql;
}

// A verifier report does not stop the change: the new level is stored even after a raise to a
// lower one.
void KeRaiseIrql(KIRQL newIrql, PKIRQL oldIrql) {
    if (newIrql < t_irql)
        NtVerifierReport(VerifierRule::IrqlRaiseToLower, "from %u to %u", t_irql, newIrql);
    *oldIrql = t_irql;
    t_irql = newIrql;
}

void KeLowerIrql(KIRQL newIrql) {
    if (newIrql > t_irql)
        NtVerifierReport(VerifierRule::IrqlLowerToHigher, "from %u to %u", t_irql, newIrql);
    t_irql = newIrql;
}

KIRQL KeRaiseIrqlToDpcLevel() {
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    return old;
}
