// Value of a key in a simple key-value settings file.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <security/pam_modutil.h>
#include <strings.h>

namespace {

bool is_space(char c) { return isspace(static_cast<unsigned char>(c)) != 0; }

// Strips the newline and the comment of `line`, then splits it in place into
// key and value. False when nothing but blanks is left.
bool split_line(char *line, char **key, char **value)
{
    line[strcspn(line, "\n")] = '\0';
    line[strcspn(line, "#")] = '\0';
    while (is_space(*line)) {
        ++line;
    }
    if (*line == '\0') {
        return false;
    }
    *key = line;
    char *separator = line + strcspn(line, " \t=");
    if (*separator == '\0') {
        *value = separator;  // a bare key has the empty value
        return true;
    }
    *separator++ = '\0';
    while (*separator == '=' || is_space(*separator)) {
        ++separator;
    }
    *value = separator;
    return true;
}

}  // namespace

char *pam_modutil_search_key(pam_handle_t *, const char *file_name, const char *key)
{
    if (file_name == nullptr || key == nullptr) {
        return nullptr;
    }
    FILE *file = fopen(file_name, "r");
    if (file == nullptr) {
        return nullptr;
    }
    char *line = nullptr;
    size_t line_size = 0;
    char *found = nullptr;
    while (!feof(file)) {
        if (getline(&line, &line_size, file) <= 0) {
            break;
        }
        char *line_key = nullptr;
        char *value = nullptr;
        if (split_line(line, &line_key, &value) && strcasecmp(line_key, key) == 0) {
            found = strdup(value);
            break;
        }
    }
    fclose(file);
    free(line);
    return found;
}
