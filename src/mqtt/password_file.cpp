#include "password_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;

bool read_password_file(const std::string &path, std::string &password, std::string &problem) {
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (error) {
        problem = path + ": cannot read: " + error.message();
        return false;
    }
    if (status.type() != fs::file_type::regular) {
        problem = path + ": not a file";
        return false;
    }
    constexpr fs::perms shared = fs::perms::group_all | fs::perms::others_all;
    if ((status.permissions() & shared) != fs::perms::none) {
        char mode[16];
        std::snprintf(mode, sizeof mode, "%04o",
                      static_cast<unsigned>(status.permissions() & fs::perms::mask));
        problem = path + ": permissions " + mode +
                  " are too open: the password file must be readable by its owner only "
                  "(chmod 600 " +
                  path + ")";
        return false;
    }
    std::FILE *file = std::fopen(path.c_str(), "r");
    if (file == nullptr) {
        problem = path + ": cannot read: " + std::strerror(errno);
        return false;
    }
    std::string text;
    int c = 0;
    while ((c = std::fgetc(file)) != EOF && c != '\n') {
        text.push_back(static_cast<char>(c));
    }
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) {
        problem = path + ": cannot read";
        return false;
    }
    if (!text.empty() && text.back() == '\r') {
        text.pop_back();
    }
    if (text.empty()) {
        problem = path + ": empty: the password is its first line";
        return false;
    }
    password = text;
    return true;
}
