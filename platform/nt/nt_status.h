// NTSTATUS values used by the stand-in kernel and the drivers it hosts.
#pragma once

#include "nt_types.h"

// The status is tested as a signed LONG, so success means the top bit is clear. STATUS_PENDING
// (0x103) counts as success. STATUS_BUFFER_OVERFLOW (0x80000005) is negative, so it does not count
// as success, even though it is only a warning.
#define NT_SUCCESS(status) (static_cast<NTSTATUS>(status) >= 0)
// The cast to ULONG makes the shift logical, so a negative status is not sign-extended, and the
// top two bits read as 0 to 3. 0xC0000001 >> 30 is 3, so it is an error. 0x80000005 >> 30 is 2, so
// a warning is neither NT_SUCCESS nor NT_ERROR. Callers that must tell warnings apart, such as the
// buffered copy-back length, rely on that gap.
#define NT_ERROR(status) ((static_cast<ULONG>(status) >> 30) == 3)

// The table lists values as unsigned hex, and this converts them to the signed NTSTATUS. Every
// value from 0x80000000 upward becomes negative: 0xC0000001 becomes a negative LONG, which is what
// NT_SUCCESS and the comparisons in the name lookup see. Being constexpr, it can initialise the
// constexpr constants below at compile time.
constexpr NTSTATUS NtStatus(uint32_t value) {
    return static_cast<NTSTATUS>(value);
}

// Columns of the one table that names every status below (see nt_status.cpp).
#define QV70_NT_STATUS_TABLE(X)                                                                              \
    X(STATUS_SUCCESS, 0x00000000)                                                                            \
    X(STATUS_ALERTED, 0x00000101)                                                                            \
    X(STATUS_TIMEOUT, 0x00000102)                                                                            \
    X(STATUS_PENDING, 0x00000103)                                                                            \
    X(STATUS_OBJECT_NAME_EXISTS, 0x40000035)                                                                 \
    X(STATUS_BUFFER_OVERFLOW, 0x80000005)                                                                    \
    X(STATUS_DEVICE_BUSY, 0x80000011)                                                                        \
    X(STATUS_UNSUCCESSFUL, 0xC0000001)                                                                       \
    X(STATUS_NOT_IMPLEMENTED, 0xC0000002)                                                                    \
    X(STATUS_INVALID_HANDLE, 0xC0000008)                                                                     \
    X(STATUS_INVALID_PARAMETER, 0xC000000D)                                                                  \
    X(STATUS_NO_SUCH_DEVICE, 0xC000000E)                                                                     \
    X(STATUS_NO_SUCH_FILE, 0xC000000F)                                                                       \
    X(STATUS_INVALID_DEVICE_REQUEST, 0xC0000010)                                                             \
    X(STATUS_END_OF_FILE, 0xC0000011)                                                                        \
    X(STATUS_MORE_PROCESSING_REQUIRED, 0xC0000016)                                                           \
    X(STATUS_NO_MEMORY, 0xC0000017)                                                                          \
    X(STATUS_ACCESS_DENIED, 0xC0000022)                                                                      \
    X(STATUS_BUFFER_TOO_SMALL, 0xC0000023)                                                                   \
    X(STATUS_OBJECT_TYPE_MISMATCH, 0xC0000024)                                                               \
    X(STATUS_OBJECT_NAME_INVALID, 0xC0000033)                                                                \
    X(STATUS_OBJECT_NAME_NOT_FOUND, 0xC0000034)                                                              \
    X(STATUS_OBJECT_NAME_COLLISION, 0xC0000035)                                                              \
    X(STATUS_OBJECT_PATH_NOT_FOUND, 0xC000003A)                                                              \
    X(STATUS_DELETE_PENDING, 0xC0000056)                                                                     \
    X(STATUS_PROCEDURE_NOT_FOUND, 0xC000007A)                                                                \
    X(STATUS_DISK_FULL, 0xC000007F)                                                                          \
    X(STATUS_INSUFFICIENT_RESOURCES, 0xC000009A)                                                             \
    X(STATUS_DEVICE_DATA_ERROR, 0xC000009C)                                                                  \
    X(STATUS_MEDIA_WRITE_PROTECTED, 0xC00000A2)                                                              \
    X(STATUS_DEVICE_NOT_READY, 0xC00000A3)                                                                   \
    X(STATUS_NOT_SUPPORTED, 0xC00000BB)                                                                      \
    X(STATUS_DEVICE_DOES_NOT_EXIST, 0xC00000C0)                                                              \
    X(STATUS_INVALID_PARAMETER_1, 0xC00000EF)                                                                \
    X(STATUS_INVALID_PARAMETER_2, 0xC00000F0)                                                                \
    X(STATUS_INVALID_PARAMETER_3, 0xC00000F1)                                                                \
    X(STATUS_TOO_MANY_OPENED_FILES, 0xC000011F)                                                              \
    X(STATUS_CANCELLED, 0xC0000120)                                                                          \
    X(STATUS_DLL_NOT_FOUND, 0xC0000135)                                                                      \
    X(STATUS_INVALID_DEVICE_STATE, 0xC0000184)                                                               \
    X(STATUS_IO_DEVICE_ERROR, 0xC0000185)                                                                    \
    X(STATUS_INVALID_BUFFER_SIZE, 0xC0000206)                                                                \
    X(STATUS_NOT_FOUND, 0xC0000225)                                                                          \
    X(STATUS_DEVICE_REMOVED, 0xC00002B6)

// Each table row becomes a constexpr constant of the same name. The constants here and the names
// in nt_status.cpp come from the same list, so they cannot disagree. Adding a status takes exactly
// one new row in the table.
#define QV70_NT_STATUS_CONSTANT(name, value) constexpr NTSTATUS name = NtStatus(value);
// The expansion defines every constant at namespace scope in this header. Constexpr variables
// there have internal linkage, so each file that includes the header gets its own copy without a
// duplicate-definition error. The helper macro is undefined right after, so its name does not
// reach includers.
QV70_NT_STATUS_TABLE(QV70_NT_STATUS_CONSTANT)
#undef QV70_NT_STATUS_CONSTANT

// A completion routine that lets completion go on returns this.
constexpr NTSTATUS STATUS_CONTINUE_COMPLETION = STATUS_SUCCESS;

// "STATUS_PENDING" for a known value, "0xC00000xx" otherwise; for traces and test messages.
const char* NtStatusName(NTSTATUS status);
