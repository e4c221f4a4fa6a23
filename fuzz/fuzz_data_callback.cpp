// The data callback on arbitrary readings. Each data area is allocated to
// exactly the bytes the record says it holds, so that any read past them is
// reported; the lengths are capped at what such a library could deliver.
//
// Input: flags (1 byte), error_code, name, first length, second length
// (4 bytes each, little-endian), status (1 byte), then the first area's
// bytes and the second area's; missing bytes read as 0.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/ini_config.h"
#include "readings/data_callback.h"

namespace {

constexpr int32_t max_area = 64;

enum flag : uint8_t {
    with_status = 1,
    first_null = 2,
    second_null = 4,
    reading_null = 8,
};

struct input {
    const uint8_t *data;
    size_t left;

    void take(void *out, size_t n) {
        const size_t got = n < left ? n : left;
        std::memset(out, 0, n);
        std::memcpy(out, data, got);
        data += got;
        left -= got;
    }
};

// A null area stays null whatever length the record claims: the callback
// must not read through it. Otherwise the area holds the claimed bytes.
uint8_t *make_area(input &in, bool null, int32_t &len) {
    if (null) {
        return nullptr;
    }
    if (len > max_area) {
        len = max_area;
    }
    const size_t bytes = len > 0 ? static_cast<size_t>(len) : 0;
    auto *area = static_cast<uint8_t *>(std::malloc(bytes)); // exact: no slack for ASan to miss
    if (area == nullptr && bytes != 0) {
        std::abort();
    }
    in.take(area, bytes);
    return area;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    input in{data, size};
    uint8_t flags = 0;
    int32_t error_code = 0;
    uint32_t name = 0;
    SensorReading reading{};
    in.take(&flags, sizeof flags);
    in.take(&error_code, sizeof error_code);
    in.take(&name, sizeof name);
    in.take(&reading.first_len, sizeof reading.first_len);
    in.take(&reading.second_len, sizeof reading.second_len);
    in.take(&reading.status, sizeof reading.status);
    uint8_t *first = make_area(in, (flags & first_null) != 0, reading.first_len);
    uint8_t *second = make_area(in, (flags & second_null) != 0, reading.second_len);
    reading.first_data = first;
    reading.second_data = second;

    ini_item.check_status = (flags & with_status) != 0;
    data_cb_func(error_code, name, (flags & reading_null) != 0 ? nullptr : &reading);

    std::free(first);
    std::free(second);
    return 0;
}
