#include "fake_library.h"

#include <cstring>

namespace {

const uint8_t *answers = nullptr;
size_t answers_left = 0;
fake_queries queries{};

size_t take(void *out, size_t wanted) {
    size_t n = wanted < answers_left ? wanted : answers_left;
    std::memcpy(out, answers, n);
    answers += n;
    answers_left -= n;
    return n;
}

} // namespace

void fake_set_answers(const uint8_t *data, size_t size) {
    answers = data;
    answers_left = size;
    queries = fake_queries{};
}

const fake_queries &fake_queried() {
    return queries;
}

extern "C" {

int32_t TARQDebugLevel(int32_t) {
    return 0;
}
int32_t TARQOpenDevice(void) {
    return 0;
}

int32_t TARQShowVer(char *version) {
    std::strncpy(version, "FUZZ 0.0.0", TARQ_VERSION_SIZE);
    return 0;
}

int32_t TARQQuery(uint32_t *attached_mask) {
    *attached_mask = 0;
    return 0;
}

int32_t TARQSensorInfo(SensorDesc *desc) {
    if (queries.count < sizeof queries.kinds / sizeof queries.kinds[0]) {
        queries.kinds[queries.count++] = desc->kind;
    } else {
        queries.overflowed = true;
    }
    uint8_t control = 0;
    if (take(&control, 1) == 0) {
        return 0;
    }
    if ((control & 1) != 0) {
        int32_t status = 0;
        take(&status, sizeof status);
        return status != 0 ? status : -1;
    }
    // Partial at the end of the input: the record's tail keeps what it had.
    const uint32_t kind = desc->kind;
    take(desc, sizeof *desc);
    desc->kind = kind;
    return 0;
}

int32_t TARQInit(int32_t, MonitorParam *) {
    return 0;
}
int32_t TARQCloseDevice(void) {
    return 0;
}

} // extern "C"
