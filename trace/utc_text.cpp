/*
 * Turns microseconds since 1970 into UTC text and back, leaving the calendar arithmetic to
 * std::chrono. The two directions share one layout but differ in the fraction: the writer cuts it
 * to the digits asked for, while the reader takes up to nine digits and drops what is finer than a
 * microsecond.
 */
#include "utc_text.h"

#include <charconv>
#include <chrono>
#include <cstdio>

namespace tarqtrace {

namespace {

// As the trace's other numbers: no sign of its own, every character a digit
// of the number.
bool parse_year(std::string_view text, int &out) {
    if (text.empty() || text[0] == '+') {
        return false;
    }
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
}

bool two_digits(std::string_view text, std::size_t at, unsigned &out) {
    // Reads two characters without a length check; parse_utc has made sure of the length before it
    // calls.
    if (text[at] < '0' || text[at] > '9' || text[at + 1] < '0' || text[at + 1] > '9') {
        return false;
    }
    out = static_cast<unsigned>((text[at] - '0') * 10 + (text[at + 1] - '0'));
    return true;
}

} // namespace

std::string utc_text(int64_t unix_us, int digits) {
    using namespace std::chrono;
    const sys_time<microseconds> at{floor<microseconds>(microseconds(unix_us))};
    // floor goes towards the past before 1970 too, which keeps the time of day from being
    // negative: -1 gives 1969-12-31 and 23:59:59.999999.
    const auto day = floor<days>(at);
    const year_month_day date{day};
    const hh_mm_ss<microseconds> time{at - day};
    char text[48];
    int used = std::snprintf(
        text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(date.year()),
        static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
        static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
        static_cast<int>(time.seconds().count()));
    if (digits > 0) {
        int64_t fraction = time.subseconds().count();
        // With digits 3, 123456 is divided three times and gives 123. The zero padding below keeps
        // the places: 5000 becomes 5 and is written as .005.
        for (int i = digits; i < 6; ++i) {
            fraction /= 10; // rounded down, as the whole seconds are
        }
        used += std::snprintf(text + used, sizeof text - static_cast<std::size_t>(used), ".%0*lld",
                              digits, static_cast<long long>(fraction));
    }
    return std::string(text, static_cast<std::size_t>(used)) + "Z";
}

// YYYY-MM-DDTHH:MM:SS, an optional fraction of up to 9 digits, then Z.
bool parse_utc(std::string_view text, int64_t &unix_us) {
    // The size test has to come first, as the fixed positions are read without further checks.
    if (text.size() < 20 || text.back() != 'Z' || text[4] != '-' || text[7] != '-' ||
        text[10] != 'T' || text[13] != ':' || text[16] != ':') {
        return false;
    }
    int year = 0;
    unsigned month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!parse_year(text.substr(0, 4), year) || !two_digits(text, 5, month) ||
        !two_digits(text, 8, day) || !two_digits(text, 11, hour) || !two_digits(text, 14, minute) ||
        !two_digits(text, 17, second)) {
        return false;
    }
    std::string_view fraction = text.substr(19, text.size() - 20);
    int64_t micros = 0;
    if (!fraction.empty()) {
        if (fraction[0] != '.' || fraction.size() < 2 || fraction.size() > 10) {
            return false;
        }
        for (std::size_t i = 1; i < fraction.size(); ++i) {
            if (fraction[i] < '0' || fraction[i] > '9') {
                return false;
            }
            if (i <= 6) {
                micros = micros * 10 + (fraction[i] - '0');
            }
        }
        // Scales a short fraction up to microseconds: ".25" has size 3, so 25 is multiplied four
        // times and gives 250000. From six digits on nothing is added.
        for (std::size_t i = fraction.size(); i <= 6; ++i) {
            micros *= 10;
        }
    }
    using namespace std::chrono;
    year_month_day date{std::chrono::year(year), std::chrono::month(month), std::chrono::day(day)};
    // ok() refuses days that the month does not have, such as February 30. A leap second, written
    // as 60, is refused as well.
    if (!date.ok() || hour > 23 || minute > 59 || second > 59) {
        return false;
    }
    auto at = sys_days(date) + hours(hour) + minutes(minute) + seconds(second);
    unix_us = duration_cast<microseconds>(at.time_since_epoch()).count() + micros;
    return true;
}

} // namespace tarqtrace
