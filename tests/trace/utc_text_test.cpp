// Wall-clock time as text: what the writer gives, the parser takes back.
#include <gtest/gtest.h>

#include <cstdint>

#include "utc_text.h"

namespace {

struct utc_case {
    int64_t unix_us;
    // Digits of the second's fraction; 0 leaves out the point too.
    int digits;
    const char *text;
};

TEST(UtcText, WritesEachPrecisionRoundedDown) {
    // The third and fourth cases carry 23:59:58.25 on by 1.999999 s into February; at three digits
    // .249999 gives .249, where rounding to nearest gives .250.
    const utc_case cases[] = {
        {0, 3, "1970-01-01T00:00:00.000Z"},
        {1769903998250000LL, 0, "2026-01-31T23:59:58Z"},
        {1769903998250000LL + 1999999, 3, "2026-02-01T00:00:00.249Z"},
        {1769903998250000LL + 1999999, 6, "2026-02-01T00:00:00.249999Z"},
        {951782400999000LL, 3, "2000-02-29T00:00:00.999Z"},
        {-1, 6, "1969-12-31T23:59:59.999999Z"}, // before the epoch: still down
        {-1, 0, "1969-12-31T23:59:59Z"},
    };
    for (const utc_case &c : cases) {
        EXPECT_EQ(tarqtrace::utc_text(c.unix_us, c.digits), c.text) << c.unix_us;
    }
}

TEST(UtcText, ParsesWhatItWrites) {
    for (const int64_t at : {int64_t{0}, int64_t{1769903998250001}, int64_t{-1}}) {
        // Equals none of the inputs, so a parse that returns true without storing fails, even for
        // 0.
        int64_t back = 12345;
        ASSERT_TRUE(tarqtrace::parse_utc(tarqtrace::utc_text(at, 6), back)) << at;
        EXPECT_EQ(back, at);
    }
    int64_t ignored = 0;
    // Refused in turn: a day February lacks, hour 24, a time without its Z.
    EXPECT_FALSE(tarqtrace::parse_utc("2026-02-30T00:00:00Z", ignored));
    EXPECT_FALSE(tarqtrace::parse_utc("2026-01-31T24:00:00Z", ignored));
    EXPECT_FALSE(tarqtrace::parse_utc("2026-01-31T12:00:00", ignored));
}

} // namespace
