// Text codec between the program's UTF-8 and the Shift-JIS (code page 932) form of files and the host link.
//
// Every realisation keeps these properties (the tests hold each one to them):
// - UTF-8 -> CP932: a character without a CP932 form becomes '?', one byte, as Windows' default character
//   does. Bytes that are not text (not part of a well-formed UTF-8 sequence, such as the 0xFF that ends a box
//   frame in a trace line) pass through unchanged, one for one, so a file receives the bytes it was given.
//   ASCII, control bytes included, is always unchanged.
// - CP932 -> UTF-8: each malformed or unassigned character becomes U+FFFD.
// Byte limits count the CP932 form and cutting never splits a character.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace plat {

// UTF-8 -> CP932. *lossy (when given) is set to true if any character had to be replaced by '?'.
std::string Utf8ToCp932(std::string_view utf8, bool* lossy = nullptr);
// CP932 -> UTF-8. *lossy (when given) is set to true if any byte sequence had to be replaced.
std::string Cp932ToUtf8(std::string_view cp932, bool* lossy = nullptr);
// UTF-16LE (regedit's export files) -> UTF-8; an unpaired surrogate becomes U+FFFD, an odd last byte is dropped.
std::string Utf16LeToUtf8(std::string_view utf16le);

// A UTF-8 text, possibly with bytes that are not text in it (the 0x02, 0x03 and 0xFF of a box frame, an HDLC
// frame's octets), as text a reader can take: each byte that is not part of a well-formed UTF-8 sequence, and
// each control byte but the tab, becomes "\xHH" (upper-case hex); a backslash becomes "\\". Everything else is
// unchanged, so the result is valid UTF-8 and says which bytes were there.
std::string EscapedText(std::string_view bytes);

// Length in bytes of the CP932 form of a UTF-8 text.
std::size_t Cp932Length(std::string_view utf8);
// The longest prefix of a UTF-8 text whose CP932 form fits in maxBytes; never splits a character.
std::string Cp932Truncate(std::string_view utf8, std::size_t maxBytes);

// Raw CP932 helpers, lead-byte aware (0x81-0x9F and 0xE0-0xFC begin a two-byte character).
inline bool IsCp932LeadByte(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }
// Length of the character starting at pos: 2 for a lead byte with a trail byte (0x40-0x7E, 0x80-0xFC), else 1.
std::size_t Cp932CharLength(std::string_view cp932, std::size_t pos);
// The largest length <= maxBytes that ends on a character boundary.
std::size_t Cp932CutLength(std::string_view cp932, std::size_t maxBytes);
// Position of the first / last single-byte character c (never a trail byte), or npos.
std::size_t Cp932Find(std::string_view cp932, char c, std::size_t from = 0);
std::size_t Cp932FindLast(std::string_view cp932, char c);

}  // namespace plat
