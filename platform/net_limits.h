// The platform calls tarq-web's server makes beyond Asio: how many files
// the process may open, and how much a socket has sent that its peer has
// not yet acknowledged. One implementation file per platform beside this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

// The number of files (sockets included) the process may have open at
// once; nothing where the platform sets no such limit.
std::optional<long long> open_files_limit();

// The bytes a connected TCP socket holds that its peer has not
// acknowledged; nothing where the platform cannot tell. The socket is its
// native handle, as Asio's native_handle() gives it.
std::optional<std::size_t> unacknowledged_bytes(std::uintptr_t socket);
