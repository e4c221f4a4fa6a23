// Windows: sockets are kernel handles, not entries of a per-process file
// table, so no limit of that kind applies; and no query of a socket's
// unacknowledged bytes is relied on (the send buffer's size bounds them).
#include "net_limits.h"

std::optional<long long> open_files_limit() {
    return std::nullopt;
}

std::optional<std::size_t> unacknowledged_bytes(std::uintptr_t) {
    return std::nullopt;
}
