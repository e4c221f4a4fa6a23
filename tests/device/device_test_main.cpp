// Standard input is a short file rather than the terminal: a key prompt
// then reads one byte and never blocks, and a test can see that it read.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char **argv) {
    testing::InitGoogleTest(&argc, argv);
    char path[] = "/tmp/device_tests_keys_XXXXXX";
    const int fd = mkstemp(path);
    const std::string keys(4096, 'k');
    const bool written =
        fd >= 0 && write(fd, keys.data(), keys.size()) == static_cast<ssize_t>(keys.size());
    const bool opened = written && std::freopen(path, "r", stdin) != nullptr;
    if (fd >= 0) {
        close(fd);
        unlink(path);
    }
    if (!opened) {
        std::perror("setting up standard input");
        return 2;
    }
    return RUN_ALL_TESTS();
}
