// Action tables, as the configuration reader fills one per line, built for
// tests: the listed result codes get their actions, every other code the
// fallback.
#ifndef TESTS_SUPPORT_ACTION_TABLE_H
#define TESTS_SUPPORT_ACTION_TABLE_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <utility>

#include "pam_internal.h"

using ActionTable = std::array<int32_t, PAM_RESULT_COUNT>;

inline ActionTable action_table(int32_t fallback,
                                std::initializer_list<std::pair<int, int32_t>> entries = {})
{
    ActionTable table{};
    table.fill(fallback);
    for (const auto &[code, action] : entries) {
        table[static_cast<size_t>(code)] = action;
    }
    return table;
}

#endif
