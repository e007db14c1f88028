/* The public records as a C compiler lays them out: applications and
 * modules are C, so their view must match the library's. */
#include <stddef.h>
#include <security/pam_appl.h>

#include "layout_c.h"

const struct c_layout c_layouts[] = {
    {"pam_message", sizeof(struct pam_message),
     {offsetof(struct pam_message, msg_style), offsetof(struct pam_message, msg)}},
    {"pam_response", sizeof(struct pam_response),
     {offsetof(struct pam_response, resp), offsetof(struct pam_response, resp_retcode)}},
    {"pam_conv", sizeof(struct pam_conv),
     {offsetof(struct pam_conv, conv), offsetof(struct pam_conv, appdata_ptr)}},
    {"pam_x_auth_record", sizeof(struct pam_x_auth_record),
     {offsetof(struct pam_x_auth_record, name_len), offsetof(struct pam_x_auth_record, name),
      offsetof(struct pam_x_auth_record, data_len), offsetof(struct pam_x_auth_record, data)}},
};
const size_t c_layout_count = sizeof c_layouts / sizeof c_layouts[0];
