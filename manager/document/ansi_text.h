// Conversion between the 8-bit ANSI texts of information files and UTF-8
// for display. The ANSI code page is Windows-1252 unless the environment
// variable QV70_ANSI_CODEPAGE names another one ("1251", "CP1250",
// "SHIFT_JIS" ...), converted through iconv. A code page iconv does not
// know falls back to Windows-1252.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qv70 {

// The code page in use: "CP1252" or what QV70_ANSI_CODEPAGE says (a bare
// number n meaning "CPn").
std::string AnsiCodePage();

// Bytes that have no character in the code page come out as U+FFFD.
std::string AnsiToUtf8(std::string_view ansi);
// Characters the code page cannot hold, and invalid UTF-8, come out as "?".
std::string Utf8ToAnsi(std::string_view utf8);
// The same, cut to the longest start whose ANSI form has at most
// `maxAnsiChars` characters of the code page (bytes: a double-byte character
// counts two), never in the middle of a character.
std::string Utf8ToAnsi(std::string_view utf8, std::size_t maxAnsiChars);

} // namespace qv70
