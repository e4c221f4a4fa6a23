/* A client of the sensor module library: opens the device, lists the
 * attached sensors with their identities, prints ten readings in physical
 * units, then stops monitoring and closes the device.
 *
 * Build it against the installed kit with `make` (pkg-config) or with
 * CMake (find_package(tarq)); see README.md beside this file. */
#include <sensorlib/tarq.h>

#include <stdatomic.h>
#include <stdio.h>
#include <string.h>
#include <threads.h>

enum { READINGS_WANTED = 10, INTERVAL_MS = 200 };

static atomic_int readings_seen;

static const char *kind_name(uint32_t kind) {
    switch (kind) {
    case SENSOR_HCHO:
        return "HCHO";
    case SENSOR_PM:
        return "PM";
    case SENSOR_CO2:
        return "CO2";
    case SENSOR_CO:
        return "CO";
    case SENSOR_O3:
        return "O3";
    case SENSOR_TVOC:
        return "TVOC";
    case SENSOR_TH:
        return "TH";
    default:
        return "other";
    }
}

/* Raw values are big-endian 16-bit. */
static int raw16(const uint8_t *bytes) {
    return bytes[0] * 256 + bytes[1];
}

static void print_identity(uint32_t kind) {
    SensorDesc desc;
    memset(&desc, 0, sizeof desc);
    desc.kind = kind;
    int32_t status = TARQSensorInfo(&desc);
    if (status != 0) {
        printf("%-5s 0x%02X  identity not available (status %d)\n", kind_name(kind), (unsigned)kind,
               (int)status);
        return;
    }
    if (kind == SENSOR_TH) {
        /* The TH serial number is four raw bytes, not text. */
        const unsigned char *sn = (const unsigned char *)desc.sn;
        printf("%-5s 0x%02X  PID %-8s FW %-8s SN %02X%02X%02X%02X\n", kind_name(kind),
               (unsigned)kind, desc.pid, desc.fw_ver, sn[0], sn[1], sn[2], sn[3]);
        return;
    }
    printf("%-5s 0x%02X  PID %-8s FW %-8s SN %-16s status %u\n", kind_name(kind), (unsigned)kind,
           desc.pid, desc.fw_ver, desc.sn, (unsigned)desc.status);
}

static void print_th(const uint8_t *bytes) {
    /* The sensor's conversion, in hundredths of a degree and of a percent. */
    int temperature = raw16(bytes) * 17500 / 65535 - 4500;
    int humidity = raw16(bytes + 2) * 12500 / 65535 - 600;
    humidity = humidity > 10000 ? 10000 : humidity < 0 ? 0 : humidity;
    printf("TH    %.2f °C, %.2f %% RH\n", temperature / 100.0, humidity / 100.0);
}

static void print_reading(uint32_t kind, const SensorReading *r) {
    int first_needed = kind == SENSOR_TH ? 4 : 2;
    int second_needed = kind == SENSOR_PM ? 2 : 0;
    if (r->first_len < first_needed || r->second_len < second_needed) {
        printf("%-5s %d + %d raw bytes\n", kind_name(kind), (int)r->first_len, (int)r->second_len);
        return;
    }
    int value = raw16(r->first_data);
    switch (kind) {
    case SENSOR_HCHO:
        printf("HCHO  %.2f ppm\n", value / 100.0);
        break;
    case SENSOR_PM:
        printf("PM    PM2.5 %.1f µg/m³, PM10 %.1f µg/m³\n", value / 10.0,
               raw16(r->second_data) / 10.0);
        break;
    case SENSOR_CO2:
        printf("CO2   %d ppm\n", value);
        break;
    case SENSOR_CO:
        printf("CO    %.1f ppm\n", value / 10.0);
        break;
    case SENSOR_O3:
        printf("O3    %.2f ppm\n", value / 100.0);
        break;
    case SENSOR_TVOC:
        printf("TVOC  %.3f ppm\n", value / 1000.0);
        break;
    case SENSOR_TH:
        print_th(r->first_data);
        break;
    default:
        printf("0x%02X  %d + %d raw bytes\n", (unsigned)kind, (int)r->first_len,
               (int)r->second_len);
    }
}

/* Runs on the library's thread. Only the first READINGS_WANTED readings are
 * printed; main stops monitoring once they are in. */
static void on_reading(int32_t error_code, uint32_t kind, SensorReading *reading) {
    if (error_code != 0) {
        printf("%-5s error %d\n", kind_name(kind), (int)error_code);
        return;
    }
    if (atomic_load(&readings_seen) >= READINGS_WANTED) {
        return;
    }
    print_reading(kind, reading);
    atomic_fetch_add(&readings_seen, 1);
}

static int wait_for_readings(void) {
    /* Even one attached sensor delivers ten readings in ten intervals; the
     * rest is slack for a busy machine. */
    const int limit_ms = (READINGS_WANTED + 1) * INTERVAL_MS + 10000;
    const struct timespec step = {.tv_sec = 0, .tv_nsec = 10 * 1000 * 1000};
    for (int waited = 0; waited < limit_ms; waited += 10) {
        if (atomic_load(&readings_seen) >= READINGS_WANTED) {
            return 1;
        }
        thrd_sleep(&step, NULL);
    }
    return 0;
}

static int list_sensors(uint32_t *mask) {
    *mask = 0;
    int32_t status = TARQQuery(mask);
    if (status != 0 || *mask == 0) {
        fprintf(stderr, "tarq_client: no sensor attached (status %d)\n", (int)status);
        return 0;
    }
    printf("Attached sensors:\n");
    for (uint32_t kind = 1; kind != 0; kind <<= 1) {
        if (*mask & kind) {
            print_identity(kind);
        }
    }
    return 1;
}

static int monitor(uint32_t mask) {
    MonitorParam param;
    memset(&param, 0, sizeof param);
    param.interval = INTERVAL_MS;
    param.sensor_mask = mask;
    param.check_status = 1;
    param.callback = on_reading;
    int32_t status = TARQInit(1, &param);
    if (status != 0) {
        fprintf(stderr, "tarq_client: monitoring did not start (status %d)\n", (int)status);
        return 0;
    }
    printf("Readings:\n");
    int complete = wait_for_readings();
    TARQInit(0, NULL); /* returns once the last callback has finished */
    if (!complete) {
        fprintf(stderr, "tarq_client: only %d of %d readings arrived\n",
                atomic_load(&readings_seen), READINGS_WANTED);
    }
    return complete;
}

int main(void) {
    int32_t status = TARQOpenDevice();
    if (status != 0) {
        fprintf(stderr, "tarq_client: the device did not open (status %d)\n", (int)status);
        return 1;
    }
    char version[TARQ_VERSION_SIZE] = {0};
    if (TARQShowVer(version) == 0) {
        printf("Library version: %s\n", version);
    }
    uint32_t mask = 0;
    int ok = list_sensors(&mask) && monitor(mask);
    TARQCloseDevice();
    return ok ? 0 : 1;
}
