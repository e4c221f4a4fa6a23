// The recorder's writer: what it writes parses back, and an area longer
// than a trace keeps is cut to the limit and said once, at recording time.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "file_text.h"
#include "trace_format.h"
#include "trace_parser.h"
#include "trace_writer.h"
#include "unknown_kind.h"

namespace {

TEST(TraceWriter, CutsAnAreaToWhatATraceKeepsAndSaysSoOnce) {
    const std::string path =
        (std::filesystem::temp_directory_path() / "tarq-trace-writer-test.trace").string();
    std::string error;
    // The recorder writes the version and start lines itself: this test adds none, and the parser
    // below would refuse a file without them.
    ASSERT_TRUE(recorder::open_trace(path.c_str(), error)) << error;
    const MonitorParam param{1000, unknown_kind, 0, nullptr};
    recorder::write_monitor(0, &param);
    recorder::write_init(0, 1);

    // Five bytes over the limit, the number the message has to name.
    std::vector<uint8_t> big(static_cast<std::size_t>(tarqtrace::max_area_bytes) + 5);
    for (std::size_t i = 0; i < big.size(); ++i) {
        // The shift changes the pattern every 4096 bytes: byte 0 is 0 and byte 4096 is 1, so a
        // block written twice or left out is noticed.
        big[i] = static_cast<uint8_t>(i * 7 + (i >> 12));
    }
    const uint8_t small[] = {0x01, 0x02};
    // The area that is too long comes first, so cutting it wrongly would also spoil the small one
    // after it.
    SensorReading reading{big.data(), static_cast<int32_t>(big.size()), small, 2, 4};
    testing::internal::CaptureStderr();
    recorder::write_callback(0, 0, unknown_kind, &reading);
    // The same reading again: it is cut as before, but the captured text may hold only one
    // message.
    recorder::write_callback(0, 0, unknown_kind, &reading);
    recorder::write_init(0, 0);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said, "tarq-record: a callback of kind " TARQ_UNKNOWN_KIND_HEX
                    " handed over more data than a trace "
                    "keeps (16777216 bytes an area): 5 bytes are not recorded; later such areas "
                    "are cut the same way, unreported\n");

    std::string text;
    // The writer still has the file open, so its lines must have reached the file by now.
    ASSERT_TRUE(tarqtrace::read_file_text(path.c_str(), text, error)) << error;
    std::error_code open_on_windows; // the writer keeps its file open for the process's life
    std::filesystem::remove(path, open_on_windows);
    tarqtrace::trace_recording trace;
    ASSERT_TRUE(tarqtrace::parse_trace(text, "written.trace", trace, error)) << error;
    ASSERT_EQ(trace.sessions.size(), 1u);
    ASSERT_EQ(trace.sessions[0].callbacks.size(), 2u);
    // Both callbacks are checked, as the second is cut without a message.
    for (const tarqtrace::recorded_callback &cb : trace.sessions[0].callbacks) {
        EXPECT_EQ(cb.first.length, tarqtrace::max_area_bytes);
        ASSERT_EQ(cb.first.bytes.size(), static_cast<std::size_t>(tarqtrace::max_area_bytes));
        EXPECT_TRUE(std::equal(cb.first.bytes.begin(), cb.first.bytes.end(), big.begin()));
        EXPECT_EQ(cb.second.bytes, (std::vector<uint8_t>{0x01, 0x02}));
        EXPECT_EQ(cb.status, 4);
    }
    // The TARQInit with argument 0 belongs to no session and is found under its argument.
    EXPECT_EQ(trace.other_init_status.at(0), 0);
}

} // namespace
