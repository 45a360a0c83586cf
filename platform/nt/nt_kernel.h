// Everything a driver hosted by the stand-in kernel includes.
#pragma once

#include "device_interface.h"
#include "device_object.h"
#include "interlocked.h"
#include "ioctl.h"
#include "irp.h"
#include "irql.h"
#include "mdl.h"
#include "nt_status.h"
#include "nt_types.h"
#include "pool.h"
#include "power.h"
#include "rtl_string.h"
#include "sync.h"
#include "system_thread.h"
#include "verifier.h"

#define DRIVER_ENTRY_EXPORT extern "C" __attribute__((visibility("default")))
