/* The library's header is C: this compiles it as C, with its layout
 * checks, so that a C caller (or the maker's own C build) sees the same
 * records. */
#include <sensorlib/tarq.h>

int sensorlib_c_check_sizes(void);
int sensorlib_c_check_sizes(void) {
    return (int)(sizeof(SensorReading) + sizeof(MonitorParam) + sizeof(SensorDesc));
}
