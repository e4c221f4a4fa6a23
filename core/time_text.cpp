/*
 * Converts wall-clock times to epoch microseconds and, through those, to UTC text.
 */
#include "time_text.h"

#include "utc_text.h"

int64_t unix_micros(wall_time time) {
    using namespace std::chrono;
    // floor also rounds down before the epoch, where duration_cast would round towards zero.
    return floor<microseconds>(time.time_since_epoch()).count();
}

std::string iso_time(wall_time time) {
    return tarqtrace::utc_text(unix_micros(time), 3);
}
