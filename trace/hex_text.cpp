#include "hex_text.h"

#include <charconv>

namespace tarqtrace {

namespace {

constexpr char digits[] = "0123456789ABCDEF";

int hex_digit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

} // namespace

void append_hex_bytes(std::string &text, const uint8_t *data, std::size_t length) {
    if (data == nullptr) {
        text += '-';
        return;
    }
    std::size_t at = text.size();
    text.resize(at + 2 * length);
    for (std::size_t i = 0; i < length; ++i) {
        text[at++] = digits[data[i] >> 4];
        text[at++] = digits[data[i] & 0x0F];
    }
}

void append_hex32(std::string &text, uint32_t value) {
    char reversed[8];
    int n = 0;
    do {
        reversed[n++] = digits[value & 0x0F];
        value >>= 4;
    } while (value != 0);
    text += "0x";
    if (n == 1) {
        text += '0';
    }
    while (n > 0) {
        text += reversed[--n];
    }
}

std::string hex32(uint32_t value) {
    std::string text;
    append_hex32(text, value);
    return text;
}

bool parse_hex_bytes(std::string_view text, std::vector<uint8_t> &out) {
    if (text.size() % 2 != 0) {
        return false;
    }
    out.clear();
    out.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        int high = hex_digit(text[i]);
        int low = hex_digit(text[i + 1]);
        if (high < 0 || low < 0) {
            return false;
        }
        out.push_back(static_cast<uint8_t>(high * 16 + low));
    }
    return true;
}

bool parse_hex32(std::string_view text, uint32_t &out) {
    if (text.size() < 3 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X') ||
        text.size() > 10) {
        return false;
    }
    auto [end, ec] = std::from_chars(text.data() + 2, text.data() + text.size(), out, 16);
    return ec == std::errc() && end == text.data() + text.size();
}

} // namespace tarqtrace
