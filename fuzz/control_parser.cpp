// Fuzz target: the bracketed control syntax. The input is the control text;
// it is applied to an empty table and to one already filled, and every
// entry must come out a valid action (or untouched).
#include <climits>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "config/pam_config.h"
#include "record/pam_handle.h"

namespace {

void check_table(const int32_t (&table)[PAM_RESULT_COUNT], bool may_stay_undefined)
{
    bool all_bad = true;
    for (int32_t action : table) {
        fuzzsup::check(action >= ACTION_UNDEF, "action below the defined range");
        fuzzsup::check(may_stay_undefined || action != ACTION_UNDEF, "entry became undefined");
        all_bad = all_bad && action == ACTION_BAD;
        fuzzsup::consume(static_cast<uint32_t>(action));
    }
    fuzzsup::consume(all_bad ? 1 : 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);

    int32_t fresh[PAM_RESULT_COUNT];
    for (int32_t &action : fresh) {
        action = ACTION_UNDEF;
    }
    pam_parse(fresh, text.c_str());
    check_table(fresh, true);

    // Parsing the same text again from scratch gives the same table.
    int32_t again[PAM_RESULT_COUNT];
    for (int32_t &action : again) {
        action = ACTION_UNDEF;
    }
    pam_parse(again, text.c_str());
    fuzzsup::check(std::memcmp(fresh, again, sizeof fresh) == 0, "parse is not repeatable");

    // Over a table whose entries are all set, "default" has nothing to fill
    // and nothing can become undefined again.
    int32_t filled[PAM_RESULT_COUNT];
    for (int i = 0; i < PAM_RESULT_COUNT; ++i) {
        filled[i] = i % 2 == 0 ? ACTION_OK : INT32_MAX;
    }
    pam_parse(filled, text.c_str());
    check_table(filled, false);

    _pam_fill_undefined_actions(fresh, ACTION_BAD);
    check_table(fresh, false);
    return 0;
}
