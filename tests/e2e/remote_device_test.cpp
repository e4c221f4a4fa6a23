// tarq-demo against a remote device: the library reading the trace a
// server streams (a small fake of tarq-web, tests/tarqsim/trace_server.py,
// serving the example recording), beside the same recording replayed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "program_run.h"
#include "recorded_runs.h"
#include "transcript.h"

namespace {

using namespace e2e;

const std::string recording = std::string(TARQ_EXAMPLES_DIR) + "/devices/recorded.trace";
constexpr std::size_t per_round = 8;
// The recording's set-up: every kind, scan, status bytes, 1 s.
const shown_config recorded_setup{
    .debug_level = 2, .interval = 1000, .auto_scan = true, .check_status = true};

// The test server, stopped (killed) when it goes. Every wait is bounded.
class trace_server {
public:
    explicit trace_server(std::vector<std::string> options, int port = 0) {
        std::vector<std::string> argv{"python3", TRACE_SERVER, recording, "--port",
                                      std::to_string(port)};
        argv.insert(argv.end(), options.begin(), options.end());
        int out[2];
        if (pipe(out) != 0) {
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], STDOUT_FILENO);
            close(out[0]);
            close(out[1]);
            std::vector<char *> args;
            for (std::string &a : argv) {
                args.push_back(a.data());
            }
            args.push_back(nullptr);
            execvp("python3", args.data());
            _exit(127);
        }
        close(out[1]);
        std::string line;
        char c = 0;
        while (read(out[0], &c, 1) == 1 && c != '\n') {
            line += c;
        }
        close(out[0]);
        if (std::sscanf(line.c_str(), "port %d", &port_) != 1) {
            port_ = 0;
        }
    }
    ~trace_server() { kill_now(); }
    trace_server(const trace_server &) = delete;
    trace_server &operator=(const trace_server &) = delete;

    void kill_now() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }
    int port() const { return port_; }
    std::string address() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    pid_t pid_ = -1;
    int port_ = 0;
};

std::string remote_device(const std::string &address) {
    return "[device]\nremote = " + address + "\n";
}

// What the program printed from the start of monitoring on.
std::string readings(const std::string &out) {
    const std::string started = "TARQInit() successfully !\n";
    std::size_t at = out.find(started);
    return at == std::string::npos ? std::string() : out.substr(at + started.size());
}

// The blocks the replay of the recording prints for so many callbacks.
std::string replayed_readings(std::size_t callbacks) {
    program_run replay(
        {.setup_ini = ini_text(recorded_setup), .device = "[device]\ntrace = " + recording + "\n"});
    ctrl_c_after_deliveries(replay, callbacks, milliseconds(500));
    return readings(replay.out());
}

// Cut at the Ctrl+C: the program's last line is its exit line.
std::string before_exit(const std::string &text) {
    return text.substr(0, text.find("\nExit the program"));
}

TEST(RemoteDevice, PrintsTheBlocksTheReplayPrints) {
    trace_server server({"--speed", "4"});
    ASSERT_NE(server.port(), 0);
    program_run remote(
        {.setup_ini = ini_text(recorded_setup), .device = remote_device(server.address())});
    ctrl_c_after_deliveries(remote, 3 * per_round, milliseconds(100));
    const std::string expected = replayed_readings(3 * per_round);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(readings(remote.out()), expected);
    EXPECT_NE(remote.out().find("LIB ver: SIM 1.0.0\n"), std::string::npos);
}

// The server killed mid-stream and started again: the library says so,
// reconnects, and nothing is handed over twice or made up.
TEST(RemoteDevice, ServerKilledAndRestarted) {
    auto server = std::make_unique<trace_server>(std::vector<std::string>{"--speed", "4"});
    ASSERT_NE(server->port(), 0);
    const int port = server->port();
    const std::string address = server->address();
    program_run remote({.setup_ini = ini_text(recorded_setup), .device = remote_device(address)});
    for (int tries = 0; deliveries(remote.err()) < per_round + 3; ++tries) {
        ASSERT_LT(tries, 4000) << remote.err();
        std::this_thread::sleep_for(milliseconds(5));
    }
    server->kill_now();
    ASSERT_TRUE(remote.wait_for_stderr("tarqsim: remote device " + address +
                                       ": connection lost: the server closed the connection\n"))
        << remote.err();
    ASSERT_TRUE(
        remote.wait_for_stderr("tarqsim: remote device " + address + ": reconnecting in 1 s\n"));
    server = std::make_unique<trace_server>(std::vector<std::string>{"--speed", "4"}, port);
    ASSERT_EQ(server->port(), port);
    ASSERT_TRUE(remote.wait_for_stderr("tarqsim: remote device " + address +
                                       ": connected again, readings resume\n"))
        << remote.err();
    const std::size_t now = deliveries(remote.err());
    ctrl_c_after_deliveries(remote, now + per_round, milliseconds(100));
    // The same session served again: what came before the cut is not
    // repeated, so the blocks are the recording's, in order.
    const std::string got = before_exit(readings(remote.out()));
    const std::string all = replayed_readings(3 * per_round + now);
    EXPECT_EQ(all.substr(0, got.size()), got);
}

// Joined mid-round, as a client joins tarq-web's session at any moment: the
// rest of that round is not handed over, so that the first callbacks are a
// round's start, as a local device's are, and whoever gathers rounds
// gathers the device's own.
TEST(RemoteDevice, JoinedMidRoundHandsOverFromTheNextRound) {
    trace_server server({"--speed", "4", "--from", "3"});
    ASSERT_NE(server.port(), 0);
    program_run remote(
        {.setup_ini = ini_text(recorded_setup), .device = remote_device(server.address())});
    ctrl_c_after_deliveries(remote, 2 * per_round, milliseconds(100));
    // After the separator line that opens the readings, the blocks.
    const std::string shown = before_exit(readings(remote.out()));
    const std::string got = shown.substr(std::min(shown.size(), shown.find('\n') + 1));
    const std::string all = replayed_readings(4 * per_round);
    const std::size_t second_round = all.find("HCHO  [", all.find("HCHO  [") + 1);
    ASSERT_NE(second_round, std::string::npos);
    ASSERT_FALSE(got.empty()) << remote.out();
    EXPECT_EQ(all.substr(second_round, got.size()), got);
}

// A server that closes mid-line, then a head of another module: the half
// line is dropped, and nothing of the other module is handed over.
TEST(RemoteDevice, AnotherModuleAfterACutIsNotPassedOff) {
    trace_server server({"--speed", "4", "--cut-after", "10", "--other-from", "3"});
    ASSERT_NE(server.port(), 0);
    program_run remote(
        {.setup_ini = ini_text(recorded_setup), .device = remote_device(server.address())});
    ASSERT_TRUE(remote.wait_for_stderr(
        "tarqsim: remote device " + server.address() +
        ": another device answers there now (version 'OTHER-MOD' where it was 'SIM 1.0.0'): "
        "nothing of it is delivered\n"))
        << remote.err();
    EXPECT_EQ(deliveries(remote.err()), 10u);
    remote.send_signal(SIGINT);
    auto status = remote.wait_exit();
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->exited);
    EXPECT_EQ(status->code, 0);
    // The ten whole callbacks, in order, and not the half line after them.
    const std::string got = before_exit(readings(remote.out()));
    const std::string all = replayed_readings(3 * per_round);
    EXPECT_EQ(all.substr(0, got.size()), got);
    EXPECT_NE(got.find("PM10  [ unit: 0.1  ug/m^3 ] : 213"), std::string::npos);
    EXPECT_EQ(got.find("CO2   [ unit: 1       ppm ] : 736"), std::string::npos);
}

// After a cut, a head with as many identities as before, one with another
// serial: a swapped sensor is another device, not the one opened.
TEST(RemoteDevice, SwappedSensorAfterACutIsAnotherDevice) {
    trace_server server({"--speed", "4", "--cut-after", "10", "--other-serial-from", "3"});
    ASSERT_NE(server.port(), 0);
    program_run remote(
        {.setup_ini = ini_text(recorded_setup), .device = remote_device(server.address())});
    ASSERT_TRUE(remote.wait_for_stderr("tarqsim: remote device " + server.address() +
                                       ": another device answers there now (other sensor "
                                       "identities): nothing of it is delivered\n"))
        << remote.err();
    EXPECT_EQ(remote.err().find("connected again, readings resume"), std::string::npos)
        << remote.err();
    EXPECT_EQ(deliveries(remote.err()), 10u);
    remote.send_signal(SIGINT);
    ASSERT_TRUE(remote.wait_exit());
}

// What TARQOpenDevice refuses, with its status and the word on stderr.
TEST(RemoteDevice, OpenRefused) {
    struct refused {
        std::vector<std::string> server_options;
        std::string status;
        std::string message; // after "tarqsim: remote device <address>"
    };
    const refused cases[] = {
        {{"--garbage"},
         "-5",
         "/api/trace:1: not a trace: the first line must be 'tarq-trace,<version>'\n"},
        {{"--version", "2"},
         "-5",
         "/api/trace:1: trace format version 2 is newer than this library reads (1)\n"},
        {{"--status", "503"},
         "-5",
         ": does not answer a trace: HTTP 503 Service Unavailable for /api/trace\n"},
    };
    for (const refused &r : cases) {
        SCOPED_TRACE(r.message);
        trace_server server(r.server_options);
        ASSERT_NE(server.port(), 0);
        program_run remote(
            {.setup_ini = ini_text(recorded_setup), .device = remote_device(server.address())});
        ASSERT_TRUE(remote.wait_for_stdout("TARQOpenDevice() failed ! (ret=" + r.status + ")"))
            << remote.out();
        // Its own pipe: the line may come after standard output's.
        EXPECT_TRUE(
            remote.wait_for_stderr("tarqsim: remote device " + server.address() + r.message))
            << remote.err();
    }
}

TEST(RemoteDevice, NobodyListening) {
    int port = 0;
    {
        trace_server gone({});
        port = gone.port(); // a port that was free a moment ago
    }
    ASSERT_NE(port, 0);
    const std::string address = "http://127.0.0.1:" + std::to_string(port);
    program_run remote({.setup_ini = ini_text(recorded_setup), .device = remote_device(address)});
    ASSERT_TRUE(remote.wait_for_stdout("TARQOpenDevice() failed ! (ret=-1)")) << remote.out();
    EXPECT_TRUE(remote.wait_for_stderr("tarqsim: remote device " + address + ": cannot connect: "))
        << remote.err();
}

} // namespace
