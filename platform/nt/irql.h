// Interrupt request level of the stand-in kernel: one level per thread.
// Dispatch routines run at PASSIVE_LEVEL in the caller's thread; the bus
// completes its requests at DISPATCH_LEVEL from its own thread.
#pragma once

#include "nt_types.h"

#define PASSIVE_LEVEL 0
#define LOW_LEVEL 0
#define APC_LEVEL 1
#define DISPATCH_LEVEL 2
#define HIGH_LEVEL 15

KIRQL KeGetCurrentIrql();
// Raising to a lower level, or lowering to a higher one, is a verifier fault.
void KeRaiseIrql(KIRQL newIrql, PKIRQL oldIrql);
void KeLowerIrql(KIRQL newIrql);
KIRQL KeRaiseIrqlToDpcLevel();
