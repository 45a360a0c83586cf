// Basic types of the stand-in kernel: the integer, string and list types that
// kernel-mode code is written against, declared with the platform's names (the
// GUID is the one user mode shares).
#pragma once

#include "guiddef.h"

#include <cstddef>
#include <cstdint>

typedef void VOID;
typedef void* PVOID;
typedef char CHAR;
// CCHAR is plain char, whose signedness depends on the platform; stack sizes passed as CCHAR stay
// small enough for either.
typedef char CCHAR;
typedef unsigned char UCHAR;
typedef UCHAR* PUCHAR;
typedef int16_t CSHORT;
typedef int16_t SHORT;
typedef uint16_t USHORT;
typedef USHORT* PUSHORT;
typedef int32_t LONG;
typedef LONG* PLONG;
typedef uint32_t ULONG;
typedef ULONG* PULONG;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
typedef intptr_t LONG_PTR;
typedef uintptr_t ULONG_PTR;
typedef ULONG_PTR* PULONG_PTR;
typedef ULONG_PTR SIZE_T;
// BOOLEAN is one byte, not bool, so any nonzero byte is true when tested, but only TRUE (1)
// compares equal to TRUE.
typedef uint8_t BOOLEAN;
typedef BOOLEAN* PBOOLEAN;
// WCHAR is char16_t, so wide literals are written u"..." and each element is one UTF-16 unit of
// two bytes.
typedef char16_t WCHAR;
typedef WCHAR* PWCHAR;
typedef WCHAR* PWSTR;
typedef const WCHAR* PCWSTR;
typedef CHAR* PCHAR;
typedef CHAR* PSTR;
typedef const CHAR* PCSTR;
typedef LONG NTSTATUS;
typedef ULONG ACCESS_MASK;
typedef PVOID HANDLE;
typedef HANDLE* PHANDLE;
typedef UCHAR KIRQL;
typedef KIRQL* PKIRQL;
typedef CHAR KPROCESSOR_MODE;
typedef LONG KPRIORITY;
typedef ULONG_PTR KSPIN_LOCK;
typedef KSPIN_LOCK* PKSPIN_LOCK;

#ifndef TRUE
// Defined only when no earlier header did, so both sets of definitions do not clash.
#define TRUE 1
#define FALSE 0
#endif

#define NTAPI
#define IN
#define OUT
#define OPTIONAL

enum : KPROCESSOR_MODE { KernelMode = 0, UserMode = 1 };

// QuadPart overlaps both halves: LowPart holds its low 32 bits and HighPart the signed high 32
// bits, on a little-endian layout.
union LARGE_INTEGER {
    struct {
        ULONG LowPart;
        LONG HighPart;
    } u;
    LONGLONG QuadPart;
};
typedef LARGE_INTEGER* PLARGE_INTEGER;

// For u"AB", Length is 4 and MaximumLength is at least 4. Buffer need not be terminated, so code
// must stop at Length and not at a zero.
struct UNICODE_STRING {
    USHORT Length;        // bytes, without a terminator
    USHORT MaximumLength; // bytes
    PWSTR Buffer;
};
typedef UNICODE_STRING* PUNICODE_STRING;
typedef const UNICODE_STRING* PCUNICODE_STRING;

struct ANSI_STRING {
    USHORT Length;
    USHORT MaximumLength;
    PCHAR Buffer;
};
typedef ANSI_STRING* PANSI_STRING;
typedef ANSI_STRING STRING;

struct LIST_ENTRY {
    LIST_ENTRY* Flink;
    LIST_ENTRY* Blink;
};
typedef LIST_ENTRY* PLIST_ENTRY;

// Goes from a pointer to an embedded field back to its enclosing object by subtracting the field's
// offset. The pointer must really point into a `type`.
#define CONTAINING_RECORD(address, type, field)                                                              \
    (reinterpret_cast<type*>(reinterpret_cast<char*>(address) - offsetof(type, field)))

// An empty list is a head that points to itself in both directions; IsListEmpty tests exactly
// that.
inline void InitializeListHead(PLIST_ENTRY head) {
    head->Flink = head->Blink = head;
}
inline BOOLEAN IsListEmpty(const LIST_ENTRY* head) {
    return head->Flink == head;
}

// Returns true when the list is left empty. With only head and entry, next and prev are both the
// head after unlinking. The removed entry's own links are left as they were.
inline BOOLEAN RemoveEntryList(PLIST_ENTRY entry) {
    PLIST_ENTRY next = entry->Flink;
    PLIST_ENTRY prev = entry->Blink;
    prev->Flink = next;
    next->Blink = prev;
    return next == prev;
}

// The caller must check IsListEmpty first. On an empty list, Flink is the head itself, which this
// unlinks from itself and returns.
inline PLIST_ENTRY RemoveHeadList(PLIST_ENTRY head) {
    PLIST_ENTRY entry = head->Flink;
    RemoveEntryList(entry);
    return entry;
}

// Appends in constant time, because head->Blink is always the last entry (or the head when the
// list is empty).
inline void InsertTailList(PLIST_ENTRY head, PLIST_ENTRY entry) {
    PLIST_ENTRY last = head->Blink;
    entry->Flink = head;
    entry->Blink = last;
    last->Flink = entry;
    head->Blink = entry;
}

inline void InsertHeadList(PLIST_ENTRY head, PLIST_ENTRY entry) {
    PLIST_ENTRY first = head->Flink;
    entry->Flink = first;
    entry->Blink = head;
    first->Blink = entry;
    head->Flink = entry;
}

// Status and Pointer share storage, so writing one overwrites the other; Information is separate.
struct IO_STATUS_BLOCK {
    union {
        NTSTATUS Status;
        PVOID Pointer;
    };
    ULONG_PTR Information;
};
typedef IO_STATUS_BLOCK* PIO_STATUS_BLOCK;

// Memory helpers of the run-time library.
#define RtlCopyMemory(d, s, n) __builtin_memcpy((d), (s), (n))
// Unlike RtlCopyMemory, the source and destination may overlap.
#define RtlMoveMemory(d, s, n) __builtin_memmove((d), (s), (n))
#define RtlZeroMemory(d, n) __builtin_memset((d), 0, (n))
// Takes the length before the fill value, the reverse of memset, so the arguments are swapped
// here.
#define RtlFillMemory(d, n, v) __builtin_memset((d), (v), (n))
