// The configuration reader: finding a handle's files, reading them into
// handler chains, and the field syntax of a line.
#ifndef LIBPAM_PAM_CONFIG_H
#define LIBPAM_PAM_CONFIG_H

#include <cstdint>

#include "record/pam_handle.h"

struct conf_stream;

extern "C" {

// Loads the chains of the handle's service unless they are loaded already:
// earlier chains are released first (their modules stay), then the
// per-service files or the single file are read. PAM_SUCCESS once loaded;
// PAM_BAD_ITEM with no service name, PAM_BUF_ERR when out of memory,
// PAM_ABORT when the configuration is missing or unreadable,
// PAM_SYSTEM_ERR (and the null-handle line) for a null handle.
int _pam_init_handlers(pam_handle_t *pamh);

// Reads a stream opened by _pam_conf_stream_open (the caller keeps and
// closes it) into the chains. `path` (may be null) names the file to a
// checking tool's line views. `known_service` is the service every line
// belongs to, or null when each line names its own (the single file);
// `requested_type` is 0 or the one module type to keep (an included file);
// `stack_level` is the substack depth. PAM_SUCCESS; PAM_ABORT for a null
// handle or a stream that is null or not open, when a read fails, when a
// continued line does not end (the file stops inside it, or it outgrows the
// line buffer), or when a line could not be registered.
int _pam_load_conf_file(pam_handle_t *pamh, struct conf_stream *stream, const char *path,
                        const char *known_service, int requested_type, int stack_level);

// Opens the configuration file of `name` (see pam_conf_stream.h): an
// absolute name as it is, otherwise inside the handle's configuration
// directory or the system ones in turn. On success *path holds the path it
// found (malloc'd, the caller's) and `stream` is open. PAM_BUF_ERR when out
// of memory, PAM_ABORT otherwise, with errno from the first failure that was
// not "no such file".
int _pam_open_service_config(pam_handle_t *pamh, const char *name, char **path,
                             struct conf_stream *stream);

// Registers one configuration line: one handler per chain that `type`
// fills, appended to the service's chains (`other` != 0: the default
// service's), with the module at `mod_path` resolved once. Takes ownership
// of `argv` (a pam_mkargv block of `argv_size` bytes) on every path and
// wipes it when not kept. PAM_SUCCESS; PAM_ABORT when out of memory or
// for an unknown type (no handler then); PAM_SYSTEM_ERR for a null handle.
int _pam_add_handler(pam_handle_t *pamh, int handler_kind, int other, int stack_level, int type,
                     int32_t *actions, const char *mod_path, int argc, char **argv,
                     int argv_size);

// Applies a bracketed control ("value=action ...") to `actions`, indexed by
// result code. `control` may be null (no change). Text that cannot be read
// is logged and turns every action into "bad", so it never grants.
void pam_parse(int32_t actions[PAM_RESULT_COUNT], const char *control);
// The same for a line read for `pamh` (may be null), whose inspector is
// told of text that cannot be read.
void _pam_parse_control(const pam_handle_t *pamh, int32_t actions[PAM_RESULT_COUNT],
                        const char *control);

// Sets every entry of `actions` still undefined to `action`.
void _pam_fill_undefined_actions(int32_t actions[PAM_RESULT_COUNT], int32_t action);

// Cuts the next field out of `text` in place, skipping bytes of
// `separators`; a field opening with '[' runs to its closing ']'. Pass null
// as `text` to continue where *continuation points. Returns the field (inside
// the caller's text) or null when none is left. Allocates nothing.
char *_pam_next_token(char *text, const char *separators, char **continuation);

// Splits a module's argument text into one malloc'd block (pointer slots,
// then the strings) that the caller frees with one free. Returns the block's
// size in bytes and sets *argv and *argc; 0 and a null *argv for empty text,
// or when the copy fails; the size with a null *argv when the block itself
// cannot be allocated.
int pam_mkargv(const char *text, char ***argv, int *argc);

}  // extern "C"

#endif
