// The one rule for a service name, whoever sets it.
#ifndef LIBPAM_PAM_SERVICE_NAME_H
#define LIBPAM_PAM_SERVICE_NAME_H


extern "C" {

// The service name as the handle keeps it: the text after the last '/' of
// `name` (non-null), lower-cased, in a new string owned by the caller.
// PAM_BAD_ITEM (and *copy null) when that text is empty, "." or "..",
// longer than 255 bytes or holds a control character; PAM_BUF_ERR when out
// of memory.
int _pam_service_name_copy(const char *name, char **copy);

}  // extern "C"

#endif
