/*
 * Shows codes as numbers, followed by the library's words where it has them. The function that
 * hands over the words is looked up at run time, so without it the codes come out as bare numbers.
 */
#include "status_text.h"

#include "library_function.h"

const TarqCodeWords *library_code_words() {
    const auto hand_over =
        reinterpret_cast<TarqCodeWordsFunction>(find_library_function(TARQ_CODE_WORDS_FUNCTION));
    return hand_over != nullptr ? hand_over() : nullptr;
}

namespace {

std::string with_words(int32_t code, const TarqCodeWord *table, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        // A row without words is passed over, and the search goes on to later rows with the same
        // code.
        if (table[i].code == code && table[i].words != nullptr) {
            return std::to_string(code) + " (" + table[i].words + ")";
        }
    }
    return std::to_string(code);
}

} // namespace

std::string status_text(int32_t status, const TarqCodeWords *words) {
    return words != nullptr ? with_words(status, words->statuses, words->status_count)
                            : std::to_string(status);
}

std::string report_code_text(int32_t code, const TarqCodeWords *words) {
    return words != nullptr ? with_words(code, words->reports, words->report_count)
                            : std::to_string(code);
}
