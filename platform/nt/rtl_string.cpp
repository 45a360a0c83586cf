// Counted string helpers of the run-time library.
#include "rtl_string.h"

#include "nt_status.h"
#include "pool.h"

// Length counts characters, not bytes. The limit keeps both USHORT fields in range with the
// terminator included: 32766 characters need 65534 bytes and pass, while 32767 need 65536 and are
// refused before any pool is taken.
NTSTATUS NtAllocateUnicodeString(PUNICODE_STRING destination, const char16_t* text, size_t length,
                                 const void* caller) {
    if (length * sizeof(WCHAR) + sizeof(WCHAR) > 0xFFFF)
        return STATUS_INVALID_PARAMETER;
    auto* buffer = static_cast<PWSTR>(
        NtPoolAllocateFor(PagedPool, (length + 1) * sizeof(WCHAR), RTL_STRING_TAG, caller));
    if (!buffer)
        return STATUS_INSUFFICIENT_RESOURCES;
    RtlCopyMemory(buffer, text, length * sizeof(WCHAR));
    // The buffer is always terminated. Length leaves the terminator out and MaximumLength counts
    // it.
    buffer[length] = 0;
    destination->Buffer = buffer;
    destination->Length = static_cast<USHORT>(length * sizeof(WCHAR));
    destination->MaximumLength = static_cast<USHORT>((length + 1) * sizeof(WCHAR));
    return STATUS_SUCCESS;
}

void RtlInitUnicodeString(PUNICODE_STRING destination, PCWSTR source) {
    size_t length = 0;
    // A null source gives an empty string whose Buffer is null and whose MaximumLength is 0.
    if (source)
        while (source[length])
            ++length;
    // Longer strings are cut to 32766 characters, so Length (65532 bytes) plus a terminator
    // (65534) still fits the USHORT MaximumLength.
    if (length > 0x7FFE)
        length = 0x7FFE;
    // Nothing is copied: the result points into source, which must outlive it.
    destination->Buffer = const_cast<PWSTR>(source);
    destination->Length = static_cast<USHORT>(length * sizeof(WCHAR));
    destination->MaximumLength = static_cast<USHORT>(source ? destination->Length + sizeof(WCHAR) : 0);
}

void RtlInitAnsiString(PANSI_STRING destination, PCSTR source) {
    size_t length = source ? __builtin_strlen(source) : 0;
    // The same cut in bytes: at most 65534, so MaximumLength, which is one more for the
    // terminator, stays within 65535.
    if (length > 0xFFFE)
        length = 0xFFFE;
    destination->Buffer = const_cast<PCHAR>(source);
    destination->Length = static_cast<USHORT>(length);
    destination->MaximumLength = static_cast<USHORT>(source ? length + 1 : 0);
}

NTSTATUS RtlUnicodeStringToAnsiString(PANSI_STRING destination, PCUNICODE_STRING source,
                                      BOOLEAN allocateDestinationString) {
    // Length is in bytes, so this is the character count; an odd byte count drops its last byte.
    size_t length = source->Length / sizeof(WCHAR);
    if (length + 1 > 0xFFFF)
        return STATUS_INVALID_PARAMETER_2;
    // With allocation, a new pool buffer replaces whatever Buffer held. Without it, the caller's
    // buffer must hold every character plus the terminator, or the call fails with the destination
    // unchanged.
    if (allocateDestinationString) {
        auto* buffer = static_cast<PCHAR>(
            NtPoolAllocateFor(PagedPool, length + 1, RTL_STRING_TAG, __builtin_return_address(0)));
        if (!buffer)
            return STATUS_NO_MEMORY;
        destination->Buffer = buffer;
        destination->MaximumLength = static_cast<USHORT>(length + 1);
    } else if (destination->MaximumLength < length + 1) {
        return STATUS_BUFFER_OVERFLOW;
    }
    for (size_t i = 0; i < length; ++i) {
        WCHAR c = source->Buffer[i];
        // Each UTF-16 unit up to 0xFF keeps its value and any other becomes '?'. For example, "A",
        // U+00E9 and U+20AC turn into 'A', 0xE9 and '?'.
        destination->Buffer[i] = c <= 0xFF ? static_cast<CHAR>(c) : '?';
    }
    destination->Buffer[length] = 0;
    destination->Length = static_cast<USHORT>(length);
    return STATUS_SUCCESS;
}

NTSTATUS RtlAnsiStringToUnicodeString(PUNICODE_STRING destination, const ANSI_STRING* source,
                                      BOOLEAN allocateDestinationString) {
    size_t length = source->Length;
    // At most 32766 bytes are accepted, because 32767 would need 65536 bytes once the terminator
    // is added.
    if ((length + 1) * sizeof(WCHAR) > 0xFFFF)
        return STATUS_INVALID_PARAMETER_2;
    if (allocateDestinationString) {
        auto* buffer = static_cast<PWSTR>(NtPoolAllocateFor(PagedPool, (length + 1) * sizeof(WCHAR),
                                                            RTL_STRING_TAG, __builtin_return_address(0)));
        if (!buffer)
            return STATUS_NO_MEMORY;
        destination->Buffer = buffer;
        destination->MaximumLength = static_cast<USHORT>((length + 1) * sizeof(WCHAR));
    } else if (destination->MaximumLength < (length + 1) * sizeof(WCHAR)) {
        return STATUS_BUFFER_OVERFLOW;
    }
    for (size_t i = 0; i < length; ++i)
        destination->Buffer[i] = static_cast<UCHAR>(source->Buffer[i]);
    destination->Buffer[length] = 0;
    destination->Length = static_cast<USHORT>(length * sizeof(WCHAR));
    return STATUS_SUCCESS;
}

void RtlFreeAnsiString(PANSI_STRING ansiString) {
    // Only a non-null Buffer is returned to pool, under the tag the converters allocate with. The
    // fields are then cleared, so a second call on the same string frees nothing.
    if (ansiString->Buffer)
        ExFreePoolWithTag(ansiString->Buffer, RTL_STRING_TAG);
    ansiString->Buffer = nullptr;
    ansiString->Length = ansiString->MaximumLength = 0;
}

void RtlFreeUnicodeString(PUNICODE_STRING unicodeString) {
    if (unicodeString->Buffer)
        ExFreePoolWithTag(unicodeString->Buffer, RTL_STRING_TAG);
    unicodeString->Buffer = nullptr;
    unicodeString->Length = unicodeString->MaximumLength = 0;
}

void RtlCopyUnicodeString(PUNICODE_STRING destination, PCUNICODE_STRING source) {
    // A null source empties the destination without touching its buffer.
    if (!source) {
        destination->Length = 0;
        return;
    }
    // The copy is cut to the destination's capacity in bytes: a source Length of 20 into a
    // MaximumLength of 16 copies 16 bytes, which is 8 characters.
    USHORT length = source->Length < destination->MaximumLength ? source->Length : destination->MaximumLength;
    RtlCopyMemory(destination->Buffer, source->Buffer, length);
    destination->Length = length;
    // A terminator is written only when a whole WCHAR is left over. With Length 16 and
    // MaximumLength 16 none is written; with MaximumLength 18 it goes at index 8.
    if (length + sizeof(WCHAR) <= destination->MaximumLength)
        destination->Buffer[length / sizeof(WCHAR)] = 0;
}

// Only ASCII a–z are folded; every other character compares as it is.
static WCHAR UpcaseAscii(WCHAR c) {
    return (c >= u'a' && c <= u'z') ? static_cast<WCHAR>(c - 32) : c;
}

BOOLEAN RtlEqualUnicodeString(PCUNICODE_STRING a, PCUNICODE_STRING b, BOOLEAN caseInSensitive) {
    // Strings of different byte lengths are unequal even when ignoring case, and no characters are
    // read.
    if (a->Length != b->Length)
        return FALSE;
    for (size_t i = 0; i < a->Length / sizeof(WCHAR); ++i) {
        WCHAR x = a->Buffer[i], y = b->Buffer[i];
        if (caseInSensitive) {
            x = UpcaseAscii(x);
            y = UpcaseAscii(y);
        }
        if (x != y)
            return FALSE;
    }
    return TRUE;
}
