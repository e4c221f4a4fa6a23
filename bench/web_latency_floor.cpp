// The floor of tarq-web's latency: the least a program can do to bring a
// round from the library's callback to an event client. One loopback
// socket, one client, and each round's event, the very bytes tarq-web sent
// for that round, written by the library's callback with one send on a
// socket of default options, as tarq-web's are. Run on
// the benchmarks' timed library, whose CO2 value is the round number: the
// events file (Server-Sent Events as tarq-web sent them) is indexed by it.
//
//   web_latency_floor INTERVAL_MS EVENTS_FILE
// Prints "port N" once it listens, takes one client and its request,
// answers with a response head, then monitors until SIGINT or SIGTERM and
// exits 0.
#include <sensorlib/tarq.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace {

int client = -1;
long round_now = -1;
std::map<long, std::string> events_of_round; // read before monitoring starts

void on_reading(int32_t error_code, uint32_t kind, SensorReading *reading) {
    if (error_code != 0 || reading == nullptr || reading->first_len < 2) {
        return;
    }
    if (kind == SENSOR_CO2) {
        round_now = reading->first_data[0] << 8 | reading->first_data[1];
    } else if (kind == SENSOR_TH) { // a round's last kind: the round is complete
        const auto event = events_of_round.find(round_now);
        if (event != events_of_round.end()) {
            send(client, event->second.data(), event->second.size(), MSG_NOSIGNAL);
        }
    }
}

// Each event ends with a blank line; its round is its "co2" value.
void read_events(const char *path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream whole;
    whole << in.rdbuf();
    const std::string text = whole.str();
    for (std::size_t at = 0, end = 0; (end = text.find("\n\n", at)) != std::string::npos;
         at = end + 2) {
        const std::string event = text.substr(at, end + 2 - at);
        const auto co2 = event.find("\"co2\":");
        if (co2 != std::string::npos) {
            events_of_round.emplace(std::atol(event.c_str() + co2 + 6), event);
        }
    }
}

int listen_on_loopback() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof at;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&at), size) != 0 || listen(fd, 1) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&at), &size) != 0) {
        return -1;
    }
    std::printf("port %d\n", ntohs(at.sin_port));
    std::fflush(stdout);
    return fd;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: web_latency_floor INTERVAL_MS EVENTS_FILE\n");
        return 2;
    }
    read_events(argv[2]);
    // Blocked before the library's thread exists, so that it inherits the mask.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    const int listener = listen_on_loopback();
    if (listener < 0 || (client = accept(listener, nullptr, nullptr)) < 0) {
        return 1;
    }
    char request[4096];
    static const char head[] = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n\r\n";
    if (recv(client, request, sizeof request, 0) <= 0 ||
        send(client, head, sizeof head - 1, MSG_NOSIGNAL) != sizeof head - 1) {
        return 1;
    }
    MonitorParam param{std::atoi(argv[1]), 0x7F, 1, on_reading};
    if (TARQOpenDevice() != 0 || TARQInit(1, &param) != 0) {
        return 1;
    }
    int taken = 0;
    sigwait(&stop, &taken);
    TARQInit(0, nullptr);
    TARQCloseDevice();
    close(client);
    close(listener);
    return 0;
}
