#include "stores/pam_xauth.h"

#include <cstdlib>

#include "util/pam_strdup.h"
#include "util/pam_wipe.h"

namespace {

// Wipes `len` bytes of an owned data block and frees it.
void wipe_free_block(char *&block, int len)
{
    if (block != nullptr && len > 0) {
        _pam_wipe(block, static_cast<size_t>(len));
    }
    std::free(block);
    block = nullptr;
}

}  // namespace

void _pam_clear_xauth(pam_handle_t *pamh)
{
    struct pam_x_auth_record &x = pamh->xauth;
    _pam_wipe_free(x.name);
    wipe_free_block(x.data, x.data_len);
    x = pam_x_auth_record{};
}

int _pam_set_xauth(pam_handle_t *pamh, const struct pam_x_auth_record *record)
{
    if (record == &pamh->xauth) {
        return PAM_SUCCESS;
    }
    if (record == nullptr) {
        // A null record clears the item, as a null value does for strings.
        _pam_clear_xauth(pamh);
        return PAM_SUCCESS;
    }
    // Copy before releasing: the caller's record may point into the old one.
    char *name = _pam_strdup(record->name);
    char *data = name != nullptr ? _pam_memdup(record->data, record->data_len) : nullptr;
    _pam_clear_xauth(pamh);
    if (name == nullptr || data == nullptr) {
        _pam_wipe_free(name);
        return PAM_BUF_ERR;
    }
    pamh->xauth = pam_x_auth_record{record->name_len, name, record->data_len, data};
    return PAM_SUCCESS;
}
