/*
 * Converts between the configured 8-bit code page and UTF-8. CP1252 uses its own table and
 * encoder; any other code page goes through iconv, falling back to the CP1252 path when iconv
 * cannot open it. UTF-8 is decoded one character at a time by TakeUtf8, so each character the
 * target lacks gives one "?" and a cut never splits a character.
 */
#include "ansi_text.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <iconv.h>
#include <optional>

namespace qv70 {

namespace {

constexpr std::string_view kDefaultCodePage = "CP1252";

// Windows-1252 bytes 0x80 to 0x9F. The five unassigned bytes map to the C1
// controls of the same value, as the platform's own conversion does.
constexpr std::array<char32_t, 32> kCp1252High{
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

char32_t Cp1252ToCodePoint(unsigned char byte) {
    // Bytes below 0x80 and from 0xA0 up equal their code point; only 0x80 to 0x9F go through the
    // table, so 0x80 gives 0x20AC.
    return byte >= 0x80 && byte < 0xA0 ? kCp1252High[byte - 0x80] : char32_t{byte};
}

void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// One UTF-8 sequence from the front of `in`; nothing for an invalid one
// (which is then skipped by one byte).
std::optional<char32_t> TakeUtf8(std::string_view& in) {
    // Every caller passes a non-empty view, and reading in[0] requires one.
    const auto b0 = static_cast<unsigned char>(in[0]);
    size_t len = 0;
    char32_t cp = 0;
    if (b0 < 0x80) {
        len = 1, cp = b0;
    } else if ((b0 & 0xE0) == 0xC0) {
        len = 2, cp = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, cp = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, cp = b0 & 0x07;
    }
    if (len == 0 || in.size() < len) {
        in.remove_prefix(1);
        return std::nullopt;
    }
    for (size_t i = 1; i < len; ++i) {
        const auto b = static_cast<unsigned char>(in[i]);
        if ((b & 0xC0) != 0x80) {
            in.remove_prefix(1);
            return std::nullopt;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    // A sequence of the right shape is consumed whole before the range check. An overlong form, a
    // surrogate or a value above 0x10FFFF therefore skips all its bytes, while a bad lead byte, a
    // short tail or a bad continuation byte skips only one.
    in.remove_prefix(len);
    constexpr std::array<char32_t, 5> kMinForLength{0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMinForLength[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return std::nullopt;
    return cp;
}

std::string Cp1252ToUtf8(std::string_view ansi) {
    std::string out;
    out.reserve(ansi.size());
    for (char c : ansi)
        AppendUtf8(out, Cp1252ToCodePoint(static_cast<unsigned char>(c)));
    return out;
}

std::string Utf8ToCp1252(std::string_view utf8) {
    std::string out;
    while (!utf8.empty()) {
        const auto cp = TakeUtf8(utf8);
        char byte = '?';
        if (cp && (*cp < 0x80 || (*cp >= 0xA0 && *cp < 0x100))) {
            byte = static_cast<char>(*cp);
        } else if (cp) {
            // Code points 0x80 to 0x9F and those above 0xFF are looked up in the table: 0x20AC
            // sits at index 0 and becomes byte 0x80, while 0x0080, which the table lacks, stays
            // "?".
            for (size_t i = 0; i < kCp1252High.size(); ++i) {
                if (kCp1252High[i] == *cp)
                    byte = static_cast<char>(0x80 + i);
            }
        }
        out += byte;
    }
    return out;
}

// Converts through iconv, one replacement for each byte it cannot convert;
// nothing when iconv does not know the code page.
std::optional<std::string> ConvertWithIconv(std::string_view in, const std::string& to,
                                            const std::string& from, std::string_view replacement) {
    iconv_t cd = iconv_open(to.c_str(), from.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1))
        return std::nullopt;
    std::string out;
    std::array<char, 256> buf{};
    auto* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    while (srcLeft > 0) {
        char* dst = buf.data();
        size_t dstLeft = buf.size();
        const size_t rc = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
        out.append(buf.data(), buf.size() - dstLeft);
        // E2BIG only means the 256-byte buffer filled, so the loop drains it and goes on. Any
        // other failure puts in one replacement, skips one input byte and resets the converter's
        // state.
        if (rc == static_cast<size_t>(-1) && errno != E2BIG) {
            out += replacement;
            ++src;
            --srcLeft;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
    iconv_close(cd);
    return out;
}

// Character by character, so that one character the code page lacks gives
// one "?" whatever its UTF-8 length.
std::optional<std::string> Utf8ToCodePage(std::string_view utf8, const std::string& codePage) {
    std::string out;
    while (!utf8.empty()) {
        const std::string_view before = utf8;
        const auto cp = TakeUtf8(utf8);
        if (!cp) {
            out += '?';
            continue;
        }
        const std::string_view sequence = before.substr(0, before.size() - utf8.size());
        const auto converted = ConvertWithIconv(sequence, codePage, "UTF-8", "");
        if (!converted)
            return std::nullopt;
        // With an empty replacement, a character iconv rejected leaves nothing, and that becomes
        // one "?"; a code page iconv cannot open turns the whole text into nullopt.
        out += converted->empty() ? std::string("?") : *converted;
    }
    return out;
}

} // namespace

std::string AnsiCodePage() {
    const char* setting = std::getenv("QV70_ANSI_CODEPAGE");
    if (!setting || !*setting)
        return std::string(kDefaultCodePage);
    const std::string name = setting;
    // For example, "1251" becomes "CP1251", while "CP1250" or "SHIFT_JIS" pass unchanged.
    const bool bareNumber = name.find_first_not_of("0123456789") == std::string::npos;
    return bareNumber ? "CP" + name : name;
}

std::string AnsiToUtf8(std::string_view ansi) {
    const std::string codePage = AnsiCodePage();
    // Only the exact text "CP1252" uses the built-in table; any other name is tried through iconv
    // first.
    if (codePage != kDefaultCodePage) {
        if (auto converted = ConvertWithIconv(ansi, "UTF-8", codePage, "\xEF\xBF\xBD"))
            return *converted;
    }
    return Cp1252ToUtf8(ansi);
}

std::string Utf8ToAnsi(std::string_view utf8) {
    const std::string codePage = AnsiCodePage();
    if (codePage != kDefaultCodePage) {
        if (auto converted = Utf8ToCodePage(utf8, codePage))
            return *converted;
    }
    return Utf8ToCp1252(utf8);
}

std::string Utf8ToAnsi(std::string_view utf8, std::size_t maxAnsiChars) {
    std::string out;
    while (!utf8.empty()) {
        const std::string_view rest = utf8;
        // Each character is converted alone so that its byte length in the code page is known.
        // With a limit of 2 in a double-byte code page, "a" followed by a two-byte character
        // yields only "a", since 1 + 2 exceeds 2.
        TakeUtf8(utf8);
        const std::string ansi = Utf8ToAnsi(rest.substr(0, rest.size() - utf8.size()));
        if (out.size() + ansi.size() > maxAnsiChars)
            break;
        out += ansi;
    }
    return out;
}

} // namespace qv70
