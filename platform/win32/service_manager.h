// The service control manager of the user-mode platform (advapi32 subset).
// There is no service database of its own: a service is its key
// SYSTEM\CurrentControlSet\Services\<name> in the system root's registry, and
// deleting a service deletes that key.  Without a system root, opening the
// manager fails (ERROR_FILE_NOT_FOUND).
#pragma once

#include "winerror.h"

#include "win32_types.h"

using SC_HANDLE = struct SC_HANDLE__*;

constexpr DWORD SC_MANAGER_CONNECT = 0x0001;
constexpr DWORD SC_MANAGER_ALL_ACCESS = 0xF003F;
constexpr DWORD SERVICE_QUERY_CONFIG = 0x0001;
constexpr DWORD DELETE = 0x00010000;

// The key below HKEY_LOCAL_MACHINE that holds the services.
constexpr char kServicesKey[] = "SYSTEM\\CurrentControlSet\\Services";

// machine and database must be null (this machine, the active database).
SC_HANDLE WINAPI OpenSCManagerA(LPCSTR machineName, LPCSTR databaseName, DWORD desiredAccess);
// ERROR_SERVICE_DOES_NOT_EXIST when the service's key is missing; names are
// compared without regard to case, as the platform does.
SC_HANDLE WINAPI OpenServiceA(SC_HANDLE manager, LPCSTR serviceName, DWORD desiredAccess);
// Needs DELETE access; removes the service's key.
BOOL WINAPI DeleteService(SC_HANDLE service);
BOOL WINAPI CloseServiceHandle(SC_HANDLE handle);
