// Control code layout and the access rights of file objects.
#pragma once

#include "nt_types.h"

typedef ULONG DEVICE_TYPE;

#define FILE_DEVICE_UNKNOWN 0x00000022
#define FILE_DEVICE_BUS_EXTENDER 0x0000002A

#define METHOD_BUFFERED 0
#define METHOD_IN_DIRECT 1
#define METHOD_OUT_DIRECT 2
#define METHOD_NEITHER 3

#define FILE_ANY_ACCESS 0
#define FILE_READ_ACCESS 0x0001
#define FILE_WRITE_ACCESS 0x0002

// Packs device type into bits 16-31, access into 14-15, function into 2-13 and method into 0-1:
// type 0x22, function 0x800, METHOD_BUFFERED and FILE_ANY_ACCESS give 0x222000.
#define CTL_CODE(deviceType, function, method, access)                                                       \
    (((deviceType) << 16) | ((access) << 14) | ((function) << 2) | (method))
// Keeps only the low two bits, so 0x222003 yields METHOD_NEITHER.
#define METHOD_FROM_CTL_CODE(code) ((ULONG)((code)&3))
#define DEVICE_TYPE_FROM_CTL_CODE(code) (((ULONG)(code)&0xFFFF0000) >> 16)

// Access rights asked for at open.
#define FILE_READ_DATA 0x0001
#define FILE_WRITE_DATA 0x0002
#define FILE_APPEND_DATA 0x0004
#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define GENERIC_ALL 0x10000000u
