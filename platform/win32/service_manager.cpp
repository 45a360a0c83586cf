// Service control manager calls over the registry's Services keys.
#include "service_manager.h"

#include "last_error.h"
#include "registry_store.h"
#include "win32_error.h"

#include <cstring>
#include <mutex>
#include <set>
#include <string>

namespace {

struct ServiceHandle {
    bool isManager;
    std::string name; // services only
    DWORD access;
};

std::mutex g_handlesLock;
std::set<ServiceHandle*> g_handles;

ServiceHandle* Find(SC_HANDLE handle) {
    std::lock_guard guard(g_handlesLock);
    auto* h = reinterpret_cast<ServiceHandle*>(handle);
    return g_handles.count(h) ? h : nullptr;
}

SC_HANDLE NewHandle(ServiceHandle value) {
    auto* h = new ServiceHandle(std::move(value));
    std::lock_guard guard(g_handlesLock);
    g_handles.insert(h);
    SetLastError(ERROR_SUCCESS);
    return reinterpret_cast<SC_HANDLE>(h);
}

SC_HANDLE FailHandle(DWORD error) {
    SetLastError(error);
    return nullptr;
}

BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

std::string ServiceKey(const std::string& name) {
    return qv70::win32::JoinKeyPath(kServicesKey, name);
}

// A service name is one key name: no separators, not empty.
bool IsServiceName(LPCSTR name) {
    return name && *name && !std::strpbrk(name, "\\/");
}

} // namespace

SC_HANDLE WINAPI OpenSCManagerA(LPCSTR machineName, LPCSTR databaseName, DWORD desiredAccess) {
    if (machineName || databaseName)
        return FailHandle(ERROR_INVALID_PARAMETER);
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
    return NewHandle(ServiceHandle{false, serviceName, desiredAccess});
}

BOOL WINAPI DeleteService(SC_HANDLE service) {
    const ServiceHandle* h = Find(service);
    if (!h || h->isManager)
        return Fail(ERROR_INVALID_HANDLE);
    if (!(h->access & DELETE))
        return Fail(ERROR_ACCESS_DENIED);
    const std::string key = ServiceKey(h->name);
    const DWORD error = qv70::win32::ChangeRegistry([&key](qv70::win32::RegistryStore& store) -> DWORD {
        return store.DeleteTree(key) ? ERROR_SUCCESS : ERROR_SERVICE_DOES_NOT_EXIST;
    });
    if (error != ERROR_SUCCESS)
        return Fail(error);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL WINAPI CloseServiceHandle(SC_HANDLE handle) {
    std::lock_guard guard(g_handlesLock);
    auto* h = reinterpret_cast<ServiceHandle*>(handle);
    if (!g_handles.erase(h))
        return Fail(ERROR_INVALID_HANDLE);
    delete h;
    return TRUE;
}
