// Our own INI reader against the system's inih, on the same text: the same
// handler calls, in the same order, with the same arguments, and the same
// result, through the string reader and through a file with every byte
// (NULs included).
#include <ini.h>

#include <cstdio>
#include <cstdlib>
#include <string>

// Our reader, compiled with its functions renamed so that both can be
// linked into one program.
extern "C" int own_ini_parse_string(const char *string, ini_handler handler, void *user);
extern "C" int own_ini_parse_file(FILE *file, ini_handler handler, void *user);

namespace {

// Every call, and an answer that depends only on the arguments, so that
// both readers see the same refusals and report the same failing line.
int recording_handler(void *user, const char *section, const char *name, const char *value) {
    std::string &calls = *static_cast<std::string *>(user);
    const std::string call = std::string(section) + '\x1f' + name + '\x1f' + value + '\x1e';
    calls += call;
    return call.size() % 3 != 0 ? 1 : 0;
}

[[noreturn]] void differ(const char *how, int theirs, int ours, const std::string &their_calls,
                         const std::string &our_calls) {
    std::fprintf(stderr, "%s: inih returned %d, ours %d\ninih's calls: %s\nour calls:    %s\n", how,
                 theirs, ours, their_calls.c_str(), our_calls.c_str());
    std::abort();
}

void compare_strings(const std::string &text) {
    std::string theirs;
    std::string ours;
    const int their_result = ini_parse_string(text.c_str(), recording_handler, &theirs);
    const int our_result = own_ini_parse_string(text.c_str(), recording_handler, &ours);
    if (their_result != our_result || theirs != ours) {
        differ("string", their_result, our_result, theirs, ours);
    }
}

int parse_memory_file(const std::string &bytes, int (*parse)(FILE *, ini_handler, void *),
                      std::string &calls) {
    FILE *file = fmemopen(const_cast<char *>(bytes.data()), bytes.size(), "r");
    if (file == nullptr) {
        std::abort();
    }
    const int result = parse(file, recording_handler, &calls);
    std::fclose(file);
    return result;
}

void compare_files(const std::string &bytes) {
    std::string theirs;
    std::string ours;
    const int their_result = parse_memory_file(bytes, ini_parse_file, theirs);
    const int our_result = parse_memory_file(bytes, own_ini_parse_file, ours);
    if (their_result != our_result || theirs != ours) {
        differ("file", their_result, our_result, theirs, ours);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string bytes(reinterpret_cast<const char *>(data), size);
    compare_strings(bytes); // up to the first NUL, as a C string ends
    if (!bytes.empty()) {   // fmemopen opens no empty buffer; the string case covers it
        compare_files(bytes);
    }
    return 0;
}
