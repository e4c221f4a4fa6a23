/* Beyond the seven operations, and only in our stand-in library: the words
 * for its statuses and its reports' error codes, in a table it hands over.
 * A program never links it: it looks the function up by name while it runs
 * (TARQ_CODE_WORDS_FUNCTION), so that a build of the library without it,
 * the maker's, still replaces ours; its codes then show as numbers. */
#ifndef SENSORLIB_TARQ_CODE_WORDS_H
#define SENSORLIB_TARQ_CODE_WORDS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TarqCodeWord {
    int32_t code;
    const char *words; /* a few words, as the library's manual says them */
} TarqCodeWord;

typedef struct TarqCodeWords {
    const TarqCodeWord *statuses; /* what the operations return */
    size_t status_count;
    const TarqCodeWord *reports; /* the error codes the library reports of itself */
    size_t report_count;
} TarqCodeWords;

/* The table, valid until the process ends; NULL while the library answers
 * as another one would (a version text not its own), whose codes it has no
 * words for. Asked once the device is open and its version read. */
typedef const TarqCodeWords *(*TarqCodeWordsFunction)(void);
#define TARQ_CODE_WORDS_FUNCTION "tarqsim_code_words"

#ifdef __cplusplus
}
#endif

#endif /* SENSORLIB_TARQ_CODE_WORDS_H */
