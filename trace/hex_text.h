// Hexadecimal as a trace writes it: bytes as two upper-case digits each,
// kinds and masks as "0x" and at least two digits. The parser's side reads
// both, in either case.
#ifndef TRACE_HEX_TEXT_H
#define TRACE_HEX_TEXT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarqtrace {

// length bytes, or "-" for a NULL pointer.
void append_hex_bytes(std::string &text, const uint8_t *data, std::size_t length);

// "0x%02X": 0x04, 0xFF, 0x100.
void append_hex32(std::string &text, uint32_t value);
std::string hex32(uint32_t value);

// An even number of hex digits, no separators; false for anything else.
bool parse_hex_bytes(std::string_view text, std::vector<uint8_t> &out);

// "0x" (or "0X") and one to eight hex digits.
bool parse_hex32(std::string_view text, uint32_t &out);

} // namespace tarqtrace

#endif
