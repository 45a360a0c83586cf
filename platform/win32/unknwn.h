// IUnknown: the three slots every COM interface starts with.
#pragma once

#include "guiddef.h"
#include "win32_types.h"
#include "winerror.h"

struct IUnknown {
    virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) = 0;
    virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
    virtual ULONG STDMETHODCALLTYPE Release() = 0;

protected:
    // Objects are destroyed through their own Release, never through IUnknown.
    ~IUnknown() = default;
};
