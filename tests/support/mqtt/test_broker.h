// A real mosquitto broker of the test's own on 127.0.0.1, and a subscriber
// that keeps every message it receives. Every wait is bounded.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

struct mosquitto;
struct mosquitto_message;

namespace mqtt_test {

using std::chrono::milliseconds;

// A new folder of its own under the temporary directory, named from
// prefix; throws when none can be made.
std::string temp_folder(const std::string &prefix = "tarq-mqtt-test");

// A port nothing listens on at the moment of asking.
int free_port();

// Writes text to path; mode as for chmod.
void write_text(const std::string &path, const std::string &text, int mode = 0644);

// Runs a command through the shell; its exit status.
int shell(const std::string &command);

class test_broker {
public:
    // listener_lines go under the broker's listener line (TLS files,
    // password file); the folder holds its configuration and log.
    test_broker(std::string folder, std::string listener_lines = "allow_anonymous true\n");
    ~test_broker();
    test_broker(const test_broker &) = delete;
    test_broker &operator=(const test_broker &) = delete;

    // Starts it (again, on the same port) and waits until it accepts.
    bool start();
    void kill_now(); // SIGKILL: as a broker that crashes
    int port() const { return port_; }
    std::string log() const;

private:
    std::string folder_;
    std::string listener_lines_;
    int port_;
    pid_t pid_ = -1;
};

struct message {
    std::string topic;
    std::string payload;
    bool retained = false;
    std::chrono::steady_clock::time_point received;
};

// Subscribed to '#' at QoS 1 from the moment it connects.
class subscriber {
public:
    explicit subscriber(int port, std::string topic = "#");
    ~subscriber();
    subscriber(const subscriber &) = delete;
    subscriber &operator=(const subscriber &) = delete;

    // Waits until the broker has taken the subscription.
    bool connected(milliseconds limit = milliseconds(5000));
    // Waits until pred holds for what has arrived; false on time-out.
    bool wait_for(const std::function<bool(const std::vector<message> &)> &pred,
                  milliseconds limit = milliseconds(10000));
    std::vector<message> messages();
    std::vector<message> on(const std::string &topic); // those of one topic

private:
    static void on_connect(mosquitto *, void *self, int rc);
    static void on_subscribe(mosquitto *, void *self, int mid, int count, const int *granted);
    static void on_message(mosquitto *, void *self, const mosquitto_message *m);

    mosquitto *client_ = nullptr;
    std::string topic_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool subscribed_ = false;
    std::vector<message> messages_;
};

// How many messages of the list are on topic.
std::size_t count_on(const std::vector<message> &messages, const std::string &topic);

} // namespace mqtt_test
