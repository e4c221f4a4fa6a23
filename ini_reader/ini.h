/* An INI reader with the interface and the parsing rules of inih 55 in its
 * standard settings, for targets where no inih is available: a 200-byte
 * line buffer, section and continuation names cut to 49 characters, a
 * UTF-8 byte order mark skipped, ";" and "#" line comments, ";" inline
 * comments after whitespace, "=" and ":" separators, continuation lines,
 * parsing continued after a bad line. Each function returns 0, the number
 * of the first line that failed, or -1 when the file cannot be opened. */
#ifndef INI_READER_INI_H
#define INI_READER_INI_H

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Called for each name and value; returns non-zero when the pair was
 * recognised. */
typedef int (*ini_handler)(void *user, const char *section, const char *name, const char *value);

/* Reads one line into str as fgets does (at most num - 1 bytes, through the
 * line feed); NULL at the end. */
typedef char *(*ini_reader)(char *str, int num, void *stream);

int ini_parse(const char *filename, ini_handler handler, void *user);
int ini_parse_file(FILE *file, ini_handler handler, void *user);
int ini_parse_stream(ini_reader reader, void *stream, ini_handler handler, void *user);
int ini_parse_string(const char *string, ini_handler handler, void *user);

#ifdef __cplusplus
}
#endif

#endif /* INI_READER_INI_H */
