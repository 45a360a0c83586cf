// Counted strings of the run-time library. The ANSI code page of the stand-in
// is Latin-1: characters above 0xFF become '?'.
#pragma once

#include "nt_types.h"

void RtlInitUnicodeString(PUNICODE_STRING destination, PCWSTR source);
void RtlInitAnsiString(PANSI_STRING destination, PCSTR source);
// With allocate, the buffer comes from pool (free it with RtlFreeAnsiString).
[[gnu::noinline]] NTSTATUS RtlUnicodeStringToAnsiString(PANSI_STRING destination, PCUNICODE_STRING source,
                                                        BOOLEAN allocateDestinationString);
[[gnu::noinline]] NTSTATUS RtlAnsiStringToUnicodeString(PUNICODE_STRING destination,
                                                        const ANSI_STRING* source,
                                                        BOOLEAN allocateDestinationString);
void RtlFreeAnsiString(PANSI_STRING ansiString);
void RtlFreeUnicodeString(PUNICODE_STRING unicodeString);
void RtlCopyUnicodeString(PUNICODE_STRING destination, PCUNICODE_STRING source);
BOOLEAN RtlEqualUnicodeString(PCUNICODE_STRING a, PCUNICODE_STRING b, BOOLEAN caseInSensitive);

// Pool tag of the strings the run-time library allocates.
#define RTL_STRING_TAG 0x67727453 // "Strg"

// Makes a pool-allocated UNICODE_STRING of text (free with RtlFreeUnicodeString).
NTSTATUS NtAllocateUnicodeString(PUNICODE_STRING destination, const char16_t* text, size_t length,
                                 const void* caller);
