#include "round_times.h"

#include <algorithm>
#include <fstream>

namespace bench {

using std::chrono::nanoseconds;

round_moments callback_times(const std::string &path) {
    round_moments times;
    std::ifstream in(path);
    long round = 0;
    long long ns = 0;
    while (in >> round >> ns) {
        times.emplace(round, round_clock::time_point(nanoseconds(ns)));
    }
    return times;
}

std::vector<nanoseconds> latencies_of(const round_moments &sent, const round_moments &received) {
    std::vector<nanoseconds> out;
    for (const auto &[round, at] : received) {
        const auto from = sent.find(round);
        if (from != sent.end()) {
            out.push_back(std::chrono::duration_cast<nanoseconds>(at - from->second));
        }
    }
    return out;
}

nanoseconds percentile(std::vector<nanoseconds> values, double p) {
    if (values.empty()) {
        return nanoseconds(0);
    }
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

} // namespace bench
