// Counted 8-bit strings and UTF-16 copies.
#include "unistr.h"

namespace {

// Assign refuses lengths above this. Length 0xFFFE gives a capacity of 0xFFFF, the largest USHORT,
// whereas 0xFFFF + 1 would wrap to 0.
constexpr size_t kMaxLength = 0xFFFE; // the capacity (length + 1) must fit 16 bits

// Accepts either letter case. It returns -1 for any other character, which HexByte treats as
// failure.
int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

CAnsiString::~CAnsiString() {
    if (m_pBuffer)
        CMemTrace::Free(m_pBuffer);
}

// Reallocates only when the capacity is below length + 1. The new buffer is allocated before the
// old one is freed, so a failed allocation leaves the old contents intact. The result is always
// zero-terminated.
bool CAnsiString::Assign(const char* pch, size_t length) {
    if (length > kMaxLength)
        return false;
    if (m_uCapacity < length + 1) {
        auto* buffer = static_cast<char*>(CMemTrace::Allocate(length + 1, __FILE__, __LINE__));
        if (!buffer)
            return false;
        if (m_pBuffer)
            CMemTrace::Free(m_pBuffer);
        m_pBuffer = buffer;
        m_uCapacity = static_cast<USHORT>(length + 1);
    }
    // The copy is skipped for zero length, so a null pch with length 0 is never read.
    if (length)
        RtlMoveMemory(m_pBuffer, pch, length);
    m_pBuffer[length] = 0;
    m_uLength = static_cast<USHORT>(length);
    return true;
}

// The converted buffer is allocated by the conversion (TRUE) and is freed whether or not Assign
// succeeds.
bool CAnsiString::AssignUnicode(PCUNICODE_STRING source) {
    ANSI_STRING converted{};
    if (!NT_SUCCESS(RtlUnicodeStringToAnsiString(&converted, source, TRUE)))
        return false;
    bool ok = Assign(converted.Buffer, converted.Length);
    RtlFreeAnsiString(&converted);
    return ok;
}

void CAnsiString::ToUpper() {
    for (USHORT i = 0; i < m_uLength; ++i)
        if (m_pBuffer[i] >= 'a' && m_pBuffer[i] <= 'z')
            m_pBuffer[i] = static_cast<char>(m_pBuffer[i] - 32);
}

// For example, "abc" against "abcd": all three characters match, then psz[3] is 'd', not 0, so the
// result is false.
bool CAnsiString::Equals(const char* psz) const {
    bool otherEmpty = !psz || !*psz;
    if (m_uLength == 0 || otherEmpty)
        return m_uLength == 0 && otherEmpty;
    USHORT i = 0;
    for (; i < m_uLength; ++i)
        if (psz[i] != m_pBuffer[i])
            return false;
    return psz[i] == 0;
}

// count clamps n to the range 0 to length. With length 5, n = 8 gives 5 and n = -1 gives 0.
bool CAnsiString::Left(int n, CAnsiString& result) const {
    size_t count = n <= 0 ? 0 : (static_cast<size_t>(n) < m_uLength ? static_cast<size_t>(n) : m_uLength);
    return result.Assign(Buffer(), count);
}

bool CAnsiString::Right(int n, CAnsiString& result) const {
    size_t count = n <= 0 ? 0 : (static_cast<size_t>(n) < m_uLength ? static_cast<size_t>(n) : m_uLength);
    // The copy starts count characters before the end, so "hello" with n = 2 yields "lo".
    return result.Assign(Buffer() + (m_uLength - count), count);
}

// Only the first two characters are used. For example, "7F..." gives high 7 and low 15, which is
// 0x7F.
bool CAnsiString::HexByte(UCHAR* value) const {
    if (m_uLength < 2)
        return false;
    int high = HexDigit(m_pBuffer[0]), low = HexDigit(m_pBuffer[1]);
    if (high < 0 || low < 0)
        return false;
    *value = static_cast<UCHAR>(high << 4 | low);
    return true;
}

bool DrvCopyUnicodeString(UNICODE_STRING* destination, PCUNICODE_STRING source) {
    // Rounds Length up to even and adds 2 bytes for the terminating zero character. For example,
    // Length 5 gives 6 + 2 = 8 bytes.
    size_t bytes = ((source->Length + 1u) & ~1u) + 2;
    if (bytes > 0xFFFF)
        return false;
    auto* buffer = static_cast<PWSTR>(CMemTrace::Allocate(bytes, __FILE__, __LINE__));
    if (!buffer)
        return false;
    // Zeroing first leaves the bytes after the copied Length at zero, which forms the terminator.
    RtlZeroMemory(buffer, bytes);
    RtlCopyMemory(buffer, source->Buffer, source->Length);
    destination->Buffer = buffer;
    destination->Length = source->Length;
    destination->MaximumLength = static_cast<USHORT>(bytes);
    return true;
}

// Clearing the fields means a second call frees nothing.
void DrvFreeUnicodeCopy(UNICODE_STRING* string) {
    if (string->Buffer)
        CMemTrace::Free(string->Buffer);
    string->Buffer = nullptr;
    string->Length = string->MaximumLength = 0;
}
