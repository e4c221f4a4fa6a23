// Standard input is a short file rather than the terminal: a key prompt
// then reads one byte and never blocks, and a test can see that it read.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

int main(int argc, char **argv) {
    testing::InitGoogleTest(&argc, argv);
    // An anonymous file, gone when the process ends, on every platform.
    std::FILE *keys = std::tmpfile();
    const std::string bytes(4096, 'k');
    const bool opened = keys != nullptr &&
                        std::fwrite(bytes.data(), 1, bytes.size(), keys) == bytes.size() &&
                        std::fflush(keys) == 0 && std::fseek(keys, 0, SEEK_SET) == 0 &&
                        dup2(fileno(keys), STDIN_FILENO) == 0;
    if (!opened) {
        std::perror("setting up standard input");
        return 2;
    }
    return RUN_ALL_TESTS();
}
