#include "device_id.h"

#include <cstdint>
#include <cstdio>

namespace {

// 64-bit FNV-1a: small, stable, and spreads serials that differ by a digit.
void mix(uint64_t &hash, const std::string &text) {
    for (const unsigned char c : text) {
        hash ^= c;
        hash *= 0x100000001b3ULL;
    }
}

} // namespace

std::string derive_device_id(const device_facts &facts) {
    uint64_t hash = 0xcbf29ce484222325ULL;
    bool any = false;
    for (const identity_row &row : facts.identities) {
        if (row.status != 0) {
            continue;
        }
        mix(hash,
            std::string(row.kind.name) + "=" + identity_serial(row.desc, row.kind.lines) + ";");
        any = true;
    }
    if (!any) {
        return {};
    }
    char text[17];
    std::snprintf(text, sizeof text, "%012llx",
                  static_cast<unsigned long long>(hash & 0xFFFFFFFFFFFFULL));
    return text;
}
