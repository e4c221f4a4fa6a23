/* Sensor module library: operations, sensor kind bits and the records
 * exchanged with the library. This is the library's binary interface:
 * layouts and signatures must stay exactly as they are, so that any build
 * of the library (ours or the maker's) can be dropped in without rebuilding
 * the program. */
#ifndef SENSORLIB_TARQ_H
#define SENSORLIB_TARQ_H

#include <stddef.h>
#include <stdint.h>

/* TARQ_STATIC: the operations are linked in statically (a test's fake). */
#if defined(_WIN32) && !defined(TARQ_STATIC)
#if defined(TARQ_BUILDING_LIBRARY)
#define TARQ_API __declspec(dllexport)
#else
#define TARQ_API __declspec(dllimport)
#endif
#elif defined(_WIN32) || !defined(__GNUC__)
#define TARQ_API
#else
#define TARQ_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Sensor kind bits: a sensor mask is an OR of these; a single bit names a
 * kind in SensorDesc and in the data callback. */
#define SENSOR_HCHO 0x01u
#define SENSOR_PM 0x02u
#define SENSOR_CO2 0x04u
#define SENSOR_CO 0x08u
#define SENSOR_O3 0x10u
#define SENSOR_TVOC 0x20u
#define SENSOR_TH 0x40u

/* One reading, or the carrier of an error report. Both data areas belong to
 * the library and are valid only during the callback. */
typedef struct SensorReading {
    const uint8_t *first_data;
    int32_t first_len;
    const uint8_t *second_data; /* at offset 16: 4 alignment bytes before it */
    int32_t second_len;
    uint8_t status;
} SensorReading;

typedef void (*TARQDataCallback)(int32_t error_code, uint32_t name, SensorReading *reading);

/* Handed to TARQInit(1, ...); the library copies what it needs. */
typedef struct MonitorParam {
    int32_t interval;          /* milliseconds in our library */
    uint32_t sensor_mask;      /* sensors to monitor */
    uint8_t check_status;      /* 0 or 1 */
    TARQDataCallback callback; /* at offset 16: 7 alignment bytes before it */
} MonitorParam;

/* Identity of one sensor kind, filled by TARQSensorInfo. */
#define SENSOR_DESC_PID_SIZE 9
#define SENSOR_DESC_FW_SIZE 9
#define SENSOR_DESC_SN_SIZE 17
typedef struct SensorDesc {
    uint32_t kind;                    /* exactly one kind bit, set by the caller */
    char pid[SENSOR_DESC_PID_SIZE];   /* NUL-terminated, <= 8 chars */
    char fw_ver[SENSOR_DESC_FW_SIZE]; /* NUL-terminated, <= 8 chars */
    char sn[SENSOR_DESC_SN_SIZE];     /* text <= 16 chars; TH: 4 raw bytes */
    uint8_t status;
} SensorDesc;

/* Size of the buffer TARQShowVer fills: text of at most 15 characters. */
#define TARQ_VERSION_SIZE 16

/* Every operation returns a status: 0 is success. */
TARQ_API int32_t TARQDebugLevel(int32_t level);
TARQ_API int32_t TARQOpenDevice(void);
TARQ_API int32_t TARQShowVer(char *version); /* TARQ_VERSION_SIZE bytes */
TARQ_API int32_t TARQQuery(uint32_t *attached_mask);
TARQ_API int32_t TARQSensorInfo(SensorDesc *desc);
/* flag 1 with a MonitorParam starts monitoring; flag 0 with NULL stops it. */
TARQ_API int32_t TARQInit(int32_t flag, MonitorParam *param);
TARQ_API int32_t TARQCloseDevice(void);

#ifdef __cplusplus
}
#endif

/* The layouts are fixed for 64-bit targets (little-endian, 8-byte
 * pointers). */
#if defined(__cplusplus) || (defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L)
#ifdef __cplusplus
#define TARQ_STATIC_ASSERT(c, m) static_assert(c, m)
#else
#define TARQ_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif
TARQ_STATIC_ASSERT(sizeof(void *) == 8, "64-bit targets only");
TARQ_STATIC_ASSERT(sizeof(SensorReading) == 32, "SensorReading size");
TARQ_STATIC_ASSERT(offsetof(SensorReading, first_data) == 0, "first_data");
TARQ_STATIC_ASSERT(offsetof(SensorReading, first_len) == 8, "first_len");
TARQ_STATIC_ASSERT(offsetof(SensorReading, second_data) == 16, "second_data");
TARQ_STATIC_ASSERT(offsetof(SensorReading, second_len) == 24, "second_len");
TARQ_STATIC_ASSERT(offsetof(SensorReading, status) == 28, "status");
TARQ_STATIC_ASSERT(sizeof(MonitorParam) == 24, "MonitorParam size");
TARQ_STATIC_ASSERT(offsetof(MonitorParam, interval) == 0, "interval");
TARQ_STATIC_ASSERT(offsetof(MonitorParam, sensor_mask) == 4, "sensor_mask");
TARQ_STATIC_ASSERT(offsetof(MonitorParam, check_status) == 8, "check_status");
TARQ_STATIC_ASSERT(offsetof(MonitorParam, callback) == 16, "callback");
TARQ_STATIC_ASSERT(sizeof(SensorDesc) == 40, "SensorDesc size");
TARQ_STATIC_ASSERT(offsetof(SensorDesc, kind) == 0, "kind");
TARQ_STATIC_ASSERT(offsetof(SensorDesc, pid) == 4, "pid");
TARQ_STATIC_ASSERT(offsetof(SensorDesc, fw_ver) == 13, "fw_ver");
TARQ_STATIC_ASSERT(offsetof(SensorDesc, sn) == 22, "sn");
TARQ_STATIC_ASSERT(offsetof(SensorDesc, status) == 39, "status");
#undef TARQ_STATIC_ASSERT
#endif

#endif /* SENSORLIB_TARQ_H */
