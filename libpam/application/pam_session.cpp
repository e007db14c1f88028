// Opening and closing a session. Closing replays what the open stack
// recorded, so the dispatch pairs the two by choice.
#include "application/pam_app_entry.h"

int pam_open_session(pam_handle_t *pamh, int flags)
{
    return _pam_app_dispatch(pamh, flags, CHOICE_OPEN_SESSION, "pam_open_session");
}

int pam_close_session(pam_handle_t *pamh, int flags)
{
    return _pam_app_dispatch(pamh, flags, CHOICE_CLOSE_SESSION, "pam_close_session");
}
