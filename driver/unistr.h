// Counted strings of the framework: an 8-bit string with a 16-bit length and
// capacity, and copies of UTF-16 strings, all in non-paged pool.
#pragma once

#include "Utils.h"

class CAnsiString : public CDrvObject {
public:
    CAnsiString() = default;
    ~CAnsiString() override;
    CAnsiString(const CAnsiString&) = delete;
    CAnsiString& operator=(const CAnsiString&) = delete;

    // Reuses the buffer when it is large enough; false without memory or for 0xFFFF characters or more.
    bool Assign(const char* pch, size_t length);
    bool Assign(const char* psz) { return Assign(psz, psz ? __builtin_strlen(psz) : 0); }
    // Converts through the system's ANSI code page.
    bool AssignUnicode(PCUNICODE_STRING source);
    void ToUpper();
    // True when both are empty (null or zero length) or all characters match and both end together.
    bool Equals(const char* psz) const;
    // New strings of the first / last min(n, length) characters (empty for n <= 0); false without memory.
    bool Left(int n, CAnsiString& result) const;
    bool Right(int n, CAnsiString& result) const;
    // The first two characters as a hexadecimal byte, first digit high.
    bool HexByte(UCHAR* value) const;

    USHORT Length() const { return m_uLength; }
    USHORT Capacity() const { return m_uCapacity; }
    const char* Buffer() const { return m_pBuffer ? m_pBuffer : ""; }

private:
    USHORT m_uLength = 0;
    USHORT m_uCapacity = 0;
    char* m_pBuffer = nullptr;
};

// Copies source into destination: the length rounded up to even plus 2 bytes, ending with a zero
// character. Free with DrvFreeUnicodeCopy. False without memory or when it would not fit 16 bits.
bool DrvCopyUnicodeString(UNICODE_STRING* destination, PCUNICODE_STRING source);
void DrvFreeUnicodeCopy(UNICODE_STRING* string);
