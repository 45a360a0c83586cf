// Service control manager calls over the registry's Services keys.
#include "service_manager.h"

#include "call_result.h"
#include "last_error.h"
#include "live_handles.h"
#include "registry_store.h"
#include "winerror.h"

#include <cstring>
#include <string>

namespace {

// One record per open handle. isManager tells a manager from a service, and only service records
// carry a name. access is the desiredAccess exactly as passed; DeleteService tests only its DELETE
// bit.
struct ServiceHandle {
    bool isManager;
    std::string name; // services only
    DWORD access;
};

// Holds every open handle's record. Find's null result is what turns an unknown or already closed
// handle into ERROR_INVALID_HANDLE.
qv70::win32::LiveHandles<ServiceHandle> g_handles;

ServiceHandle* Find(SC_HANDLE handle) {
    return g_handles.Find(handle);
}

// The record is heap-allocated and owned by g_handles until CloseServiceHandle takes it back and
// deletes it. Last error is cleared on success.
SC_HANDLE NewHandle(ServiceHandle value) {
    SetLastError(ERROR_SUCCESS);
    return reinterpret_cast<SC_HANDLE>(g_handles.Add(new ServiceHandle(std::move(value))));
}

SC_HANDLE FailHandle(DWORD error) {
    SetLastError(error);
    return nullptr;
}

using qv70::win32::FailWithError;

std::string ServiceKey(const std::string& name) {
    return qv70::win32::JoinKeyPath(kServicesKey, name);
}

// A service name is one key name: no separators, not empty.
bool IsServiceName(LPCSTR name) {
    // A name is refused when empty or when it holds either separator, so it can only name one key
    // directly under the services key. For example, "a\b" or "../x" gives ERROR_INVALID_NAME
    // before the registry is read.
    return name && *name && !std::strpbrk(name, "\\/");
}

} // namespace

SC_HANDLE WINAPI OpenSCManagerA(LPCSTR machineName, LPCSTR databaseName, DWORD desiredAccess) {
    if (machineName || databaseName)
        return FailHandle(ERROR_INVALID_PARAMETER);
    // The registry is read only to check that it exists. The manager keeps no snapshot, and
    // OpenServiceA reads it again.
    if (!qv70::win32::ReadRegistry())
        return FailHandle(ERROR_FILE_NOT_FOUND);
    return NewHandle(ServiceHandle{true, {}, desiredAccess});
}

SC_HANDLE WINAPI OpenServiceA(SC_HANDLE manager, LPCSTR serviceName, DWORD desiredAccess) {
    const ServiceHandle* owner = Find(manager);
    if (!owner || !owner->isManager)
        return FailHandle(ERROR_INVALID_HANDLE);
    if (!IsServiceName(serviceName))
        return FailHandle(ERROR_INVALID_NAME);
    const auto store = qv70::win32::ReadRegistry();
    if (!store)
        return FailHandle(ERROR_FILE_NOT_FOUND);
    if (!store->Find(ServiceKey(serviceName)))
        return FailHandle(ERROR_SERVICE_DOES_NOT_EXIST);
    // The name is stored as passed; DeleteService rebuilds the key from it.
    return NewHandle(ServiceHandle{false, serviceName, desiredAccess});
}

BOOL WINAPI DeleteService(SC_HANDLE service) {
    const ServiceHandle* h = Find(service);
    if (!h || h->isManager)
        return FailWithError(ERROR_INVALID_HANDLE);
    // The DELETE bit must be in the access requested for this service handle; the manager's access
    // is not consulted.
    if (!(h->access & DELETE))
        return FailWithError(ERROR_ACCESS_DENIED);
    const std::string key = ServiceKey(h->name);
    const DWORD error = qv70::win32::ChangeRegistry([&key](qv70::win32::RegistryStore& store) -> DWORD {
        // DeleteTree failing means the key is already gone, for example deleted through another
        // handle since this one was opened. That case is reported as ERROR_SERVICE_DOES_NOT_EXIST.
        return store.DeleteTree(key) ? ERROR_SUCCESS : ERROR_SERVICE_DOES_NOT_EXIST;
    });
    if (error != ERROR_SUCCESS)
        return FailWithError(error);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL WINAPI CloseServiceHandle(SC_HANDLE handle) {
    // Take removes the record, so a second close of the same handle fails with
    // ERROR_INVALID_HANDLE. On success last error is left unchanged.
    ServiceHandle* h = g_handles.Take(handle);
    if (!h)
        return FailWithError(ERROR_INVALID_HANDLE);
    delete h;
    return TRUE;
}
