// Reference counting for the device objects.
//
// An object is composed from the inside out:
//   RCObjectRoot                  common root of every counted object
//   RCObjectRootEx<ThreadModel>   the 32-bit count and how it is changed
//   Base                          the object: derives from RCObjectRootEx<...>
//                                 and from its interface, in that order
//   RCObject2<Base, Extra>        outermost: AddRef/Release, deletes at 0
//   RCObject2WithoutDeleting<...> outermost for static objects: never deletes
// `Extra` is one more base the outermost class mixes in; NullStruct for none.
#pragma once

#include "unknwn.h"

#include <atomic>

struct NullStruct {};

class RCObjectRoot {
protected:
    RCObjectRoot() = default;
    ~RCObjectRoot() = default;
};

// The count is changed only with interlocked operations, so holders may be
// taken and dropped from any thread.
struct RCObjectMultiThreadModel {
    static LONG Increment(LONG* value) {
        return std::atomic_ref<LONG>(*value).fetch_add(1, std::memory_order_relaxed) + 1;
    }
    // Acquire-release so that the thread that sees 0 also sees every write
    // the other holders made before they let go.
    static LONG Decrement(LONG* value) {
        return std::atomic_ref<LONG>(*value).fetch_sub(1, std::memory_order_acq_rel) - 1;
    }
};

template <class ThreadModel>
class RCObjectRootEx : public RCObjectRoot {
public:
    LONG InternalAddRef() { return ThreadModel::Increment(&m_refCount); }
    LONG InternalRelease() { return ThreadModel::Decrement(&m_refCount); }
    LONG RefCount() const { return std::atomic_ref<const LONG>(m_refCount).load(); }

protected:
    RCObjectRootEx() = default;
    ~RCObjectRootEx() = default;

private:
    alignas(std::atomic_ref<LONG>::required_alignment) LONG m_refCount = 0;
};

// Outermost class of an object with static storage: counts, never deletes.
template <class Base, class Extra = NullStruct>
class RCObject2WithoutDeleting final : public Base, public Extra {
public:
    using Base::Base;

    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(this->InternalAddRef()); }
    ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(this->InternalRelease()); }
};

// Outermost class of a heap object: deletes itself when the count reaches 0.
// Create with new; the creator takes the first reference.
template <class Base, class Extra = NullStruct>
class RCObject2 final : public Base, public Extra {
public:
    using Base::Base;

    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(this->InternalAddRef()); }
    ULONG STDMETHODCALLTYPE Release() override {
        const LONG count = this->InternalRelease();
        if (count == 0)
            delete this;
        return static_cast<ULONG>(count);
    }

private:
    ~RCObject2() override = default;
};
