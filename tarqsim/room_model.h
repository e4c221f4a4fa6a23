// An indoor room whose air drifts slowly: each quantity is a bounded random
// walk pulled back to a typical value, driven by our own small PRNG so that
// a seed reproduces the same readings on every machine.
#ifndef TARQSIM_ROOM_MODEL_H
#define TARQSIM_ROOM_MODEL_H

#include <cstdint>
#include <map>

namespace tarqsim {

// splitmix64: tiny, fast and good enough for simulated noise.
class splitmix64 {
public:
    explicit splitmix64(uint64_t seed) : state_(seed) {}
    uint64_t next();
    double uniform(); // in [-1, 1)

private:
    uint64_t state_;
};

struct drift {
    double value, mean, low, high, step;
    void advance(splitmix64 &rng);
};

// Two raw values per step of a kind, as the sensor encodes them: the
// second is PM10 for PM and humidity for TH, 0 for the others.
struct raw_pair {
    uint16_t first = 0;
    uint16_t second = 0;
};

class room_model {
public:
    explicit room_model(uint64_t seed) : seed_(seed) {}
    // Whether the room has values of that kind: a kind it does not model
    // plays the bytes its description gives.
    static bool models(uint32_t kind);
    // The next values of a known kind. Each kind has its own stream, so a
    // kind's sequence does not depend on which others are monitored.
    raw_pair next(uint32_t kind);

private:
    struct kind_state {
        splitmix64 rng;
        drift a;
        drift b;
    };
    kind_state &state_of(uint32_t kind);

    uint64_t seed_;
    std::map<uint32_t, kind_state> kinds_;
};

// Raw TH values that the usual conversions (t * 17500 / 65535 - 4500 in
// 0.01 degC, h * 12500 / 65535 - 600 in 0.01 %RH, truncating) turn back into
// exactly the given values.
uint16_t encode_temperature(int32_t centi_degrees);
uint16_t encode_humidity(int32_t centi_percent);

} // namespace tarqsim

#endif
