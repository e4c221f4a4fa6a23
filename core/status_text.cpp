#include "status_text.h"

#include "status_codes.h"

bool library_is_stand_in(const std::string &version) {
    return version.rfind(tarqsim::version_prefix, 0) == 0;
}

namespace {

std::string with_words(int32_t code, const char *words) {
    return std::to_string(code) + (words != nullptr ? std::string(" (") + words + ")" : "");
}

} // namespace

std::string status_text(int32_t status, bool stand_in) {
    return with_words(status,
                      stand_in ? tarqsim::words_of(tarqsim::status_meanings, status) : nullptr);
}

std::string report_code_text(int32_t code, bool stand_in) {
    return with_words(code, stand_in ? tarqsim::words_of(tarqsim::report_meanings, code) : nullptr);
}
