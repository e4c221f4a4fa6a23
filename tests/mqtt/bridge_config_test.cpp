// The [mqtt] section: every problem named by file, line and key, defaults
// filled in once the device's id is known.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "bridge_config.h"
#include "password_file.h"

namespace {

namespace fs = std::filesystem;

// Gives each test its own scratch folder. GoogleTest builds a new fixture object for each test and
// calls SetUp and TearDown around it, so files written by one test are not seen by the next.
class BridgeConfigFile : public testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test runs in parallel processes apart, and the test name keeps the
        // tests within one process apart.
        folder_ = fs::temp_directory_path() /
                  ("tarq-mqtt-config-" + std::to_string(::getpid()) + "-" +
                   testing::UnitTest::GetInstance()->current_test_info()->name());
        // The name of a parameterised test contains a slash, as in IsNamedByLineAndKey/row_0, so
        // the path can have two missing levels. create_directories makes both, where
        // create_directory would fail.
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    std::string write(const std::string &name, const std::string &text) {
        const std::string path = (folder_ / name).string();
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before the caller can read it. Binary mode writes the line ends as given.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    // Writes the text to tarq-mqtt.ini, replacing what an earlier call in the same test left
    // there, and loads it as an explicitly named file. The parsed values come back through config,
    // the complaints as the return value.
    std::vector<std::string> problems_of(const std::string &text, bridge_config &config) {
        std::vector<std::string> problems;
        load_bridge_config(write("tarq-mqtt.ini", text), true, config, problems);
        return problems;
    }

    fs::path folder_;
};

// Where DefaultsFollowTheDeviceAndTls shows a default, the value here differs from it, such as
// port 1884 against 1883 or qos 0 against 1, so a key that was silently ignored would fail its
// check.
TEST_F(BridgeConfigFile, EveryKeyIsRead) {
    // With tls = 1 the loader reports certificate paths that do not exist, so these files must be
    // there. The content "x" is enough, as loading does not parse them.
    const std::string ca = write("ca.pem", "x");
    const std::string cert = write("cert.pem", "x");
    const std::string key = write("key.pem", "x");
    bridge_config c;
    const auto problems =
        problems_of("[mqtt]\nhost = broker.example\nport = 1884\ndevice_id = hall-1\n"
                    "client_id = me\ntopic_prefix = home/air\nqos = 0\nkeepalive = 60\n"
                    "discovery = 0\ndiscovery_prefix = ha\nusername = u\npassword_file = pw\n"
                    "tls = 1\nca_file = " +
                        ca + "\nca_path = " + folder_.string() + "\ncert_file = " + cert +
                        "\nkey_file = " + key + "\n",
                    c);
    // The streamed message is evaluated only when the check fails, that is when there is a first
    // problem, so front() is not called on an empty vector.
    EXPECT_TRUE(problems.empty()) << problems.front();
    EXPECT_EQ(c.host, "broker.example");
    EXPECT_EQ(c.port, 1884);
    EXPECT_EQ(c.device_id, "hall-1");
    EXPECT_EQ(c.client_id, "me");
    EXPECT_EQ(c.topic_prefix, "home/air");
    EXPECT_EQ(c.qos, 0);
    EXPECT_EQ(c.keepalive, 60);
    EXPECT_FALSE(c.discovery);
    EXPECT_EQ(c.discovery_prefix, "ha");
    EXPECT_EQ(c.username, "u");
    EXPECT_EQ(c.password_file, "pw");
    EXPECT_TRUE(c.tls);
    EXPECT_EQ(c.ca_file, ca);
    EXPECT_EQ(c.cert_file, cert);
    EXPECT_EQ(c.key_file, key);
}

TEST_F(BridgeConfigFile, TheDeviceAsHomeAssistantShowsIt) {
    bridge_config device_form;
    EXPECT_TRUE(problems_of("[mqtt]\n", device_form).empty());
    // Without a discovery_form key the device form applies. A missing name is accepted and stays
    // empty, whereas a bare "name =" is a problem, as bad_cases shows.
    EXPECT_FALSE(device_form.per_entity_discovery);
    EXPECT_EQ(device_form.name, "");
    bridge_config c;
    const auto problems =
        problems_of("[mqtt]\ndiscovery_form = entity\nname = Hall air\nsuggested_area = Hall\n", c);
    EXPECT_TRUE(problems.empty()) << problems.front();
    EXPECT_TRUE(c.per_entity_discovery);
    EXPECT_EQ(c.name, "Hall air");
    EXPECT_EQ(c.suggested_area, "Hall");
}

// Loading and settling are separate steps because some defaults need the device's id, which the
// file may not give. settle_bridge_config takes that id and works out the port, ids and topic
// prefix from it and the loaded config.
TEST_F(BridgeConfigFile, DefaultsFollowTheDeviceAndTls) {
    bridge_config plain;
    EXPECT_TRUE(problems_of("[mqtt]\n", plain).empty());
    const bridge_settings s = settle_bridge_config(plain, "0a1b2c3d4e5f");
    EXPECT_EQ(s.config.host, "localhost");
    EXPECT_EQ(s.port, 1883);
    EXPECT_EQ(s.device_id, "0a1b2c3d4e5f");
    EXPECT_EQ(s.client_id, "tarq-0a1b2c3d4e5f");
    EXPECT_EQ(s.topic_prefix, "tarq/0a1b2c3d4e5f");
    EXPECT_EQ(s.config.qos, 1);
    EXPECT_EQ(s.config.keepalive, 30);
    EXPECT_TRUE(s.config.discovery);
    EXPECT_EQ(s.config.discovery_prefix, "homeassistant");

    bridge_config tls;
    EXPECT_TRUE(problems_of("[mqtt]\ntls = 1\ndevice_id = mine\n", tls).empty());
    // A device_id from the file wins over the id passed in, and the topic prefix follows the
    // winner: tarq/mine. With no port given, tls moves the default from 1883 to 8883.
    const bridge_settings t = settle_bridge_config(tls, "0a1b2c3d4e5f");
    EXPECT_EQ(t.port, 8883);
    EXPECT_EQ(t.device_id, "mine");
    EXPECT_EQ(t.topic_prefix, "tarq/mine");
}

TEST_F(BridgeConfigFile, AMissingDefaultFileMeansDefaultsANamedOneIsAProblem) {
    bridge_config c;
    std::vector<std::string> problems;
    const std::string missing = (folder_ / "none.ini").string();
    load_bridge_config(missing, false, c, problems);
    EXPECT_TRUE(problems.empty());
    // Only the second argument changes: true means the user named the file, so its absence counts.
    // Both calls append to the same vector, so the single entry must come from this one.
    load_bridge_config(missing, true, c, problems);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0], missing + ": cannot read: No such file or directory");
}

// A file text, the int member it should set and the expected value. The pointer to member lets one
// loop check different fields.
struct edge_case {
    const char *text;
    int bridge_config::*field;
    int value;
};

// Each range takes both of its ends.
const edge_case edge_cases[] = {
    {"[mqtt]\nqos = 0\n", &bridge_config::qos, 0},
    {"[mqtt]\nqos = 1\n", &bridge_config::qos, 1},
    {"[mqtt]\nkeepalive = 5\n", &bridge_config::keepalive, 5},
    {"[mqtt]\nkeepalive = 65535\n", &bridge_config::keepalive, 65535},
    {"[mqtt]\nkeepalive = 0000000000060\n", &bridge_config::keepalive, 60},
};

TEST_F(BridgeConfigFile, EveryRangeTakesItsEnds) {
    for (const edge_case &edge : edge_cases) {
        bridge_config c;
        // An out-of-range start value proves that the loader wrote the field. Otherwise "qos = 1"
        // would pass unread, since 1 is also the default. The row with leading zeros must give 60:
        // it is read as decimal, not as octal 48, and its 13 digits are not taken for too large a
        // number.
        c.*edge.field = -1;
        const auto problems = problems_of(edge.text, c);
        EXPECT_TRUE(problems.empty()) << edge.text << problems.front();
        EXPECT_EQ(c.*edge.field, edge.value) << edge.text;
    }
    for (const int port : {1, 65535}) {
        bridge_config c;
        const auto problems = problems_of("[mqtt]\nport = " + std::to_string(port) + "\n", c);
        EXPECT_TRUE(problems.empty()) << port << problems.front();
        EXPECT_EQ(c.port, port);
    }
}

// One faulty file and the one message it must give. Problems tied to a line start with its number;
// those about the file as a whole, such as a key that needs another, start with a space instead.
struct bad_case {
    const char *text;
    const char *problem; // after "<file>:"
};

class BadBridgeConfig : public BridgeConfigFile, public testing::WithParamInterface<bad_case> {};

TEST_P(BadBridgeConfig, IsNamedByLineAndKey) {
    bridge_config c;
    const auto problems = problems_of(GetParam().text, c);
    // ASSERT ends the test here on a mismatch, so problems[0] below is read only when it exists.
    // It also requires that one mistake does not set off further messages.
    ASSERT_EQ(problems.size(), 1u) << GetParam().text;
    EXPECT_EQ(problems[0], (folder_ / "tarq-mqtt.ini").string() + ":" + GetParam().problem);
}

const bad_case bad_cases[] = {
    {"[mqtt]\nhots = x\n", "2: unknown key 'hots'"},
    {"[mqtt]\nport = 0\n", "2: 'port': expected a whole number from 1 to 65535, not '0'"},
    {"[mqtt]\nport = 1883x\n", "2: 'port': expected a whole number from 1 to 65535, not '1883x'"},
    {"[mqtt]\nport = -1\n", "2: 'port': expected a whole number from 1 to 65535, not '-1'"},
    {"[mqtt]\nport = 65536\n", "2: 'port': expected a whole number from 1 to 65535, not '65536'"},
    {"[mqtt]\nkeepalive = 65536\n",
     "2: 'keepalive': expected a whole number from 5 to 65535, not '65536'"},
    {"[mqtt]\nqos = 2\n", "2: 'qos': expected a whole number from 0 to 1, not '2'"},
    // Beyond 32 bits, each wrapping there to a value in range.
    {"[mqtt]\nport = 4294969179\n",
     "2: 'port': expected a whole number from 1 to 65535, not '4294969179'"},
    {"[mqtt]\nkeepalive = 4294967356\n",
     "2: 'keepalive': expected a whole number from 5 to 65535, not '4294967356'"},
    {"[mqtt]\nqos = 4294967297\n", "2: 'qos': expected a whole number from 0 to 1, not "
                                   "'4294967297'"},
    {"[mqtt]\nport = 2147483648\n",
     "2: 'port': expected a whole number from 1 to 65535, not '2147483648'"},
    {"[mqtt]\nport = 18446744073709551617\n",
     "2: 'port': expected a whole number from 1 to 65535, not '18446744073709551617'"},
    {"[mqtt]\nkeepalive = 4\n", "2: 'keepalive': expected a whole number from 5 to 65535, not '4'"},
    {"[mqtt]\ntls = yes\n", "2: 'tls': expected 0 or 1, not 'yes'"},
    {"[mqtt]\ndiscovery_form = both\n",
     "2: 'discovery_form': expected device or entity, not 'both'"},
    {"[mqtt]\nname =\n", "2: 'name': empty value"},
    {"[mqtt]\nhost = a\n\nhost = b\n", "4: 'host' given twice"},
    {"host = a\n[mqtt]\n", "1: 'host' outside the [mqtt] section"},
    {"[broker]\nhost = a\n", "2: 'host' in [broker]: only [mqtt] is read"},
    {"[mqtt]\ndevice_id = Hall 1\n",
     "2: 'device_id': only lower-case letters, digits, '_' and '-', not 'Hall 1'"},
    {"[mqtt]\ntopic_prefix = tarq/#\n", "2: 'topic_prefix': a topic without '+', '#', empty "
                                        "levels or a leading or trailing '/', not 'tarq/#'"},
    {"[mqtt]\ndiscovery_prefix = ha/\n", "2: 'discovery_prefix': a topic without '+', '#', "
                                         "empty levels or a leading or trailing '/', not 'ha/'"},
    {"[mqtt]\nhost =\n", "2: 'host': empty value"},
    {"[mqtt]\nhost\n", "2: not a key = value line or a [section]"},
    {"[mqtt]\npassword_file = pw\n", " 'password_file' needs 'username'"},
    {"[mqtt]\nca_file = ca.pem\n", " 'ca_file' needs 'tls = 1'"},
    {"[mqtt]\ntls = 1\ncert_file = /dev/null\n", " 'cert_file' and 'key_file' go together"},
    {"[mqtt]\ntls = 1\nca_file = /nonexistent/ca.pem\n",
     " 'ca_file': /nonexistent/ca.pem: No such file or directory"},
    {"[mqtt]\ntls = 1\nca_path = /nonexistent\n",
     " 'ca_path': /nonexistent: No such file or directory"},
};

// GoogleTest wants unique suffixes of letters, digits and underscores, which the file texts are
// not. The index counts from 0, so row_0 is the 'hots' case, and a row inserted in the middle
// renames those after it.
INSTANTIATE_TEST_SUITE_P(Table, BadBridgeConfig, testing::ValuesIn(bad_cases),
                         [](const testing::TestParamInfo<bad_case> &row) {
                             return "row_" + std::to_string(row.index);
                         });

// A bad value must not stop the parse: qos out of range, port not a number and an unknown key each
// add their own entry.
TEST_F(BridgeConfigFile, EveryProblemIsListedNotJustTheFirst) {
    bridge_config c;
    const auto problems = problems_of("[mqtt]\nqos = 3\nport = x\nnope = 1\n", c);
    EXPECT_EQ(problems.size(), 3u);
}

TEST_F(BridgeConfigFile, PasswordFileMustBePrivate) {
    const std::string path = write("pw", "s3cret\nignored\n");
    std::string password;
    std::string problem;
    // Group read, read by others, and group read with write: any one of these must be enough to
    // refuse the file.
    for (const mode_t open_mode : {0640, 0604, 0660}) {
        ::chmod(path.c_str(), open_mode);
        EXPECT_FALSE(read_password_file(path, password, problem)) << std::oct << open_mode;
        EXPECT_NE(problem.find("too open"), std::string::npos) << problem;
        // The message may reach a log or terminal, so it must not quote what the file holds.
        EXPECT_EQ(problem.find("s3cret"), std::string::npos);
    }
    ::chmod(path.c_str(), 0600);
    ASSERT_TRUE(read_password_file(path, password, problem)) << problem;
    // Only the first line is the password, without its newline.
    EXPECT_EQ(password, "s3cret");
    // An empty first line is no password. The mode is set to 0600 before reading so that the
    // refusal cannot come from the permissions.
    const std::string empty = write("empty", "\n");
    ::chmod(empty.c_str(), 0600);
    EXPECT_FALSE(read_password_file(empty, password, problem));
    EXPECT_FALSE(read_password_file(folder_.string(), password, problem));
}

} // namespace
