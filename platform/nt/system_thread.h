// System threads and the object references that keep them alive.
#pragma once

#include "sync.h"

typedef void (*PKSTART_ROUTINE)(PVOID startContext);

struct OBJECT_ATTRIBUTES;
typedef OBJECT_ATTRIBUTES* POBJECT_ATTRIBUTES;
struct CLIENT_ID;
typedef CLIENT_ID* PCLIENT_ID;
struct OBJECT_TYPE;
typedef OBJECT_TYPE* POBJECT_TYPE;

#define THREAD_ALL_ACCESS 0x001FFFFF
#define SYNCHRONIZE 0x00100000
extern POBJECT_TYPE* PsThreadType;

// Starts startRoutine at PASSIVE_LEVEL on a new thread; the handle keeps the
// thread object alive until ZwClose.
NTSTATUS PsCreateSystemThread(PHANDLE threadHandle, ULONG desiredAccess, POBJECT_ATTRIBUTES objectAttributes,
                              HANDLE processHandle, PCLIENT_ID clientId, PKSTART_ROUTINE startRoutine,
                              PVOID startContext);
// Ends the calling system thread; does not return.
[[noreturn]] NTSTATUS PsTerminateSystemThread(NTSTATUS exitStatus);

NTSTATUS ObReferenceObjectByHandle(HANDLE handle, ACCESS_MASK desiredAccess, POBJECT_TYPE objectType,
                                   KPROCESSOR_MODE accessMode, PVOID* object, PVOID handleInformation);
// Thread objects and device objects.
void ObReferenceObject(PVOID object);
void ObDereferenceObject(PVOID object);
NTSTATUS ZwClose(HANDLE handle);

// System threads still running (a driver must have stopped its own before unload).
LONG NtSystemThreadsRunning();
// Those whose start routine lies in an address range (a driver image).
LONG NtSystemThreadsRunningIn(uintptr_t start, uintptr_t end);
