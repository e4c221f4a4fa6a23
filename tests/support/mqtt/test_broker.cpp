/*
 * Runs a mosquitto process on a loopback port and records what a client receives from it, so that
 * tests can check published messages. The broker object writes a configuration into its folder,
 * forks, and learns from the log file when the listener is open. The subscriber's callbacks run on
 * the library's network thread and fill a list under a mutex; the test's thread waits on a
 * condition variable for that list to satisfy a predicate. Start the broker before making a
 * subscriber on its port.
 */
#include "test_broker.h"

#include "transcript.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <mosquitto.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace mqtt_test {

namespace {

sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Said once the listener is open. Read off the log rather than tried with a
// connection, which the broker would log as a client.
constexpr const char *listening = " running\n";

// The library's global state, once for the whole test program.
struct library_init {
    library_init() { mosquitto_lib_init(); }
    ~library_init() { mosquitto_lib_cleanup(); }
};
library_init library;

} // namespace

// mkdtemp replaces the six X's in place, so the pattern must be a writable string and afterwards
// holds the real path.
std::string temp_folder(const std::string &prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot make a temporary folder: " +
                                 std::string(std::strerror(errno)));
    }
    return pattern;
}

// Binding port 0 makes the system choose a port; getsockname then tells which one it was.
int free_port() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = loopback(0);
    if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        throw std::runtime_error("cannot bind a port");
    }
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

void write_text(const std::string &path, const std::string &text, int mode) {
    // The temporary stream is closed at the end of this statement, so the text is on file before
    // chmod, even when mode takes away write permission.
    std::ofstream(path, std::ios::binary) << text;
    chmod(path.c_str(), static_cast<mode_t>(mode));
}

int shell(const std::string &command) {
    const int status = std::system(command.c_str());
    // A command ended by a signal has no exit status and gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The port is chosen once, here, so that a restart listens where clients already try to reconnect.
test_broker::test_broker(std::string folder, std::string listener_lines)
    : folder_(std::move(folder)), listener_lines_(std::move(listener_lines)), port_(free_port()) {}

test_broker::~test_broker() {
    kill_now();
}

bool test_broker::start() {
    // As root the broker would drop to its own user and no longer read the
    // test's files.
    const std::string config = folder_ + "/broker.conf";
    write_text(config, "persistence false\nlog_dest stderr\nlog_type all\n" +
                           std::string(geteuid() == 0 ? "user root\n" : "") + "listener " +
                           std::to_string(port_) + " 127.0.0.1\n" + listener_lines_);
    const std::string log_path = folder_ + "/broker.log";
    // The log is appended to across restarts, so an earlier start's line must not count: on a
    // second start one is already there, and the wait ends at two.
    const std::size_t started_before = e2e::count(log(), listening);
    pid_ = fork();
    if (pid_ == 0) {
        const int log = open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        dup2(log, 1);
        dup2(log, 2);
        execlp("mosquitto", "mosquitto", "-c", config.c_str(), static_cast<char *>(nullptr));
        // Reached when exec fails. _exit keeps the child from running the test program's exit
        // handlers; the parent then sees it end and returns false.
        _exit(127);
    }
    if (pid_ < 0) {
        return false; // no process: and waitpid(-1) below would reap another child
    }
    // 500 rounds of 10 ms, about five seconds in all.
    for (int i = 0; i < 500; ++i) {
        if (e2e::count(log(), listening) > started_before) {
            return true;
        }
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
            // Already reaped: forgetting the id keeps kill_now from signalling a process that may
            // have taken it over.
            pid_ = -1;
            return false;
        }
        std::this_thread::sleep_for(milliseconds(10));
    }
    return false;
}

void test_broker::kill_now() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
}

std::string test_broker::log() const {
    std::ifstream in(folder_ + "/broker.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

subscriber::subscriber(int port, std::string topic) : topic_(std::move(topic)) {
    // With a null id the library requires a clean session. The last argument comes back to each
    // callback as self.
    client_ = mosquitto_new(nullptr, true, this);
    mosquitto_connect_callback_set(client_, on_connect);
    mosquitto_message_callback_set(client_, on_message);
    mosquitto_subscribe_callback_set(client_, on_subscribe);
    mosquitto_connect_async(client_, "127.0.0.1", port, 30);
    // Starts the network thread, so the callbacks have to be set before this.
    mosquitto_loop_start(client_);
}

subscriber::~subscriber() {
    mosquitto_disconnect(client_);
    mosquitto_loop_stop(client_, true);
    mosquitto_destroy(client_);
}

// Subscribing here rather than after connecting repeats the subscription when the library
// reconnects.
void subscriber::on_connect(mosquitto *client, void *self, int rc) {
    auto &s = *static_cast<subscriber *>(self);
    if (rc == 0) {
        mosquitto_subscribe(client, nullptr, s.topic_.c_str(), 1);
    }
}

// The broker's answer: from here on it forwards everything to us.
void subscriber::on_subscribe(mosquitto *, void *self, int, int, const int *) {
    auto &s = *static_cast<subscriber *>(self);
    {
        std::lock_guard<std::mutex> lock(s.mutex_);
        s.subscribed_ = true;
    }
    s.changed_.notify_all();
}

void subscriber::on_message(mosquitto *, void *self, const mosquitto_message *m) {
    auto &s = *static_cast<subscriber *>(self);
    // Copied because the library frees the message after the callback; the explicit length keeps
    // zero bytes in the payload.
    message got{
        m->topic,
        std::string(static_cast<const char *>(m->payload), static_cast<std::size_t>(m->payloadlen)),
        m->retain, std::chrono::steady_clock::now()};
    {
        std::lock_guard<std::mutex> lock(s.mutex_);
        s.messages_.push_back(std::move(got));
    }
    s.changed_.notify_all();
}

bool subscriber::connected(milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, limit, [this] { return subscribed_; });
}

// pred runs with the mutex held, so it must work on the list it is given: calling messages() or
// on() of this subscriber from it would deadlock.
bool subscriber::wait_for(const std::function<bool(const std::vector<message> &)> &pred,
                          milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return pred(messages_); });
}

std::vector<message> subscriber::messages() {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
}

std::vector<message> subscriber::on(const std::string &topic) {
    std::vector<message> found;
    for (const message &m : messages()) {
        if (m.topic == topic) {
            found.push_back(m);
        }
    }
    return found;
}

std::size_t count_on(const std::vector<message> &messages, const std::string &topic) {
    std::size_t n = 0;
    for (const message &m : messages) {
        n += m.topic == topic ? 1 : 0;
    }
    return n;
}

} // namespace mqtt_test
