// tarq-trace-csv TRACE [CSV]: a recorded trace as a table in physical
// units, written to CSV (standard output without CSV).
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "file_text.h"
#include "trace_table.h"

namespace {

int fail(const std::string &message) {
    std::fprintf(stderr, "tarq-trace-csv: %s\n", message.c_str());
    return 1;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: tarq-trace-csv TRACE [CSV]\n");
        return 2;
    }
    std::string text;
    std::string reason;
    if (!tarqtrace::read_file_text(argv[1], text, reason)) {
        return fail(std::string(argv[1]) + ": cannot read: " + reason);
    }
    tarqtrace::trace_recording trace;
    std::string errors;
    if (!tarqtrace::parse_trace(text, argv[1], trace, errors)) {
        std::istringstream lines(errors);
        for (std::string line; std::getline(lines, line);) {
            fail(line);
        }
        return 1;
    }
    const std::string csv = to_csv(tabulate(trace));
    if (argc == 2) {
        std::fwrite(csv.data(), 1, csv.size(), stdout);
        return std::fflush(stdout) == 0 ? 0 : fail("cannot write standard output");
    }
    std::ofstream out(argv[2], std::ios::binary);
    out << csv;
    out.close();
    return out ? 0 : fail(std::string(argv[2]) + ": cannot write");
}
