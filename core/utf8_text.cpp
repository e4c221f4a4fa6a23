#include "utf8_text.h"

#include <cstddef>

namespace {

struct lead_rule {
    std::size_t length; // the whole sequence's, 0 when no sequence begins here
    unsigned char second_low;
    unsigned char second_high;
};

// The second byte's range is what rules out overlong forms, surrogates and
// code points beyond U+10FFFF; the later bytes are any continuation.
lead_rule rule_of(unsigned char lead) {
    if (lead >= 0xC2 && lead <= 0xDF) {
        return {2, 0x80, 0xBF};
    }
    if (lead == 0xE0) {
        return {3, 0xA0, 0xBF};
    }
    if (lead == 0xED) {
        return {3, 0x80, 0x9F};
    }
    if (lead >= 0xE1 && lead <= 0xEF) {
        return {3, 0x80, 0xBF};
    }
    if (lead == 0xF0) {
        return {4, 0x90, 0xBF};
    }
    if (lead >= 0xF1 && lead <= 0xF3) {
        return {4, 0x80, 0xBF};
    }
    if (lead == 0xF4) {
        return {4, 0x80, 0x8F};
    }
    return {0, 0, 0};
}

// How many bytes from at form a valid sequence's prefix (at least 1 for a
// lead byte), and whether they are the whole sequence.
std::size_t valid_prefix(std::string_view bytes, std::size_t at, bool &complete) {
    const auto lead = static_cast<unsigned char>(bytes[at]);
    const lead_rule rule = rule_of(lead);
    complete = false;
    if (rule.length == 0) {
        return 1;
    }
    std::size_t n = 1;
    while (n < rule.length && at + n < bytes.size()) {
        const auto c = static_cast<unsigned char>(bytes[at + n]);
        const unsigned char low = n == 1 ? rule.second_low : 0x80;
        const unsigned char high = n == 1 ? rule.second_high : 0xBF;
        if (c < low || c > high) {
            return n;
        }
        ++n;
    }
    complete = n == rule.length;
    return n;
}

} // namespace

std::string utf8_text(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t at = 0;
    while (at < bytes.size()) {
        if (static_cast<unsigned char>(bytes[at]) < 0x80) {
            out += bytes[at++];
            continue;
        }
        bool complete = false;
        const std::size_t n = valid_prefix(bytes, at, complete);
        if (complete) {
            out.append(bytes.substr(at, n));
        } else {
            out.append("\xEF\xBF\xBD"); // U+FFFD
        }
        at += n;
    }
    return out;
}
