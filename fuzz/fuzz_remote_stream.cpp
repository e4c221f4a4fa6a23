// The remote device's stream reader from raw bytes, fed in two pieces cut
// where the first byte says: it never crashes, and a callback it hands over
// is one the same bytes fed at once hand over too.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "broken_promise.h"
#include "remote_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    std::string_view bytes(reinterpret_cast<const char *>(data) + 1, size - 1);
    std::size_t cut = bytes.empty() ? 0 : data[0] % (bytes.size() + 1);
    tarqsim::trace_stream whole("fuzz", 4096);
    tarqsim::trace_stream pieces("fuzz", 4096);
    std::vector<tarqtrace::recorded_callback> at_once;
    std::vector<tarqtrace::recorded_callback> in_pieces;
    whole.feed(bytes, at_once);
    pieces.feed(bytes.substr(0, cut), in_pieces);
    pieces.feed(bytes.substr(cut), in_pieces);
    if (whole.current() != pieces.current() || at_once.size() != in_pieces.size() ||
        whole.error() != pieces.error()) {
        broken("the same bytes read differently when cut");
    }
    for (std::size_t i = 0; i < at_once.size(); ++i) {
        if (at_once[i].offset_us != in_pieces[i].offset_us ||
            at_once[i].first.bytes != in_pieces[i].first.bytes) {
            broken("a callback read differently when cut");
        }
    }
    if (whole.current() == tarqsim::trace_stream::phase::failed) {
        check_error_lines(whole.error(), "fuzz");
    }
    return 0;
}
