// POSIX: the soft limit on open files, and the send queue's count (Linux's
// SIOCOUTQ, the bytes not yet acknowledged).
#include <sys/ioctl.h>
#include <sys/resource.h>

#if defined(__linux__)
#include <linux/sockios.h>
#endif

#include "net_limits.h"

std::optional<long long> open_files_limit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return std::nullopt;
    }
    return static_cast<long long>(limit.rlim_cur);
}

std::optional<std::size_t> unacknowledged_bytes(std::uintptr_t socket) {
#if defined(SIOCOUTQ)
    int queued = 0;
    if (ioctl(static_cast<int>(socket), SIOCOUTQ, &queued) == 0 && queued >= 0) {
        return static_cast<std::size_t>(queued);
    }
#else
    (void)socket;
#endif
    return std::nullopt;
}
