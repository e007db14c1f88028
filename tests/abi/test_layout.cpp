// The records whose layout is fixed keep their field order, sizes and
// offsets on every 64-bit target (x86-64 and aarch64 alike): modules and
// applications built elsewhere rely on the public ones, and the internal
// ones are laid out to match what other tools expect to find.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <type_traits>

#include "layout_c.h"
#include "record/pam_handle.h"
#include "record/pam_handler.h"

namespace {

// Checks compile-time sizes and offsets against literal numbers, so a moved or resized field fails
// a test that names the record and the member. The table tests build arrays of measured and
// expected values, mostly through FIELD and SIZE, and pass them to expect_fields and expect_sizes.
// The public records are checked twice: against the literals, and against the table a C compiler
// filled in. The tests share no mutable state, so their order does not matter.
struct field_case {
    const char *record;
    const char *field;
    size_t actual;
    size_t expected;
};

// The name is stored as text, so a part of a record, such as handler.actions, can be listed beside
// whole types.
struct size_case {
    const char *record;
    size_t actual;
    size_t expected;
};

// Nested designators (group.field) give absolute offsets inside the handle.
#define FIELD(type, member, offset) {#type, #member, offsetof(type, member), offset}
// The type name doubles as the label in a failure message: SIZE(handler, 200) becomes {"handler",
// sizeof(handler), 200}.
#define SIZE(type, bytes) {#type, sizeof(type), bytes}

// EXPECT instead of ASSERT keeps the loop going after a mismatch. A field inserted early shifts
// the ones behind it, and the full list shows where the shift begins.
void expect_fields(const field_case *cases, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        EXPECT_EQ(cases[i].actual, cases[i].expected)
            << cases[i].record << "." << cases[i].field;
    }
}

// The array arrives as a pointer, so the caller has to pass the count, taken with std::size where
// the array type is still known.
void expect_sizes(const size_case *cases, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        EXPECT_EQ(cases[i].actual, cases[i].expected) << "sizeof " << cases[i].record;
    }
}

TEST(AbiLayout, TargetHasTheAssumedWidths)
{
    EXPECT_EQ(sizeof(void *), 8u);
    EXPECT_EQ(sizeof(int), 4u);
    EXPECT_EQ(sizeof(module_entry_fn), 8u);
    EXPECT_EQ(alignof(int64_t), 8u);
}

TEST(AbiLayout, PublicRecordsHaveTheirFixedSizesAndOffsets)
{
    // An int before a pointer is followed by 4 bytes of padding, which puts msg at 8. In
    // pam_response the int comes last: it ends at 12, and the padding after it brings the size to
    // 16.
    const field_case fields[] = {
        FIELD(pam_message, msg_style, 0),
        FIELD(pam_message, msg, 8),
        FIELD(pam_response, resp, 0),
        FIELD(pam_response, resp_retcode, 8),
        FIELD(pam_conv, conv, 0),
        FIELD(pam_conv, appdata_ptr, 8),
        FIELD(pam_x_auth_record, name_len, 0),
        FIELD(pam_x_auth_record, name, 8),
        FIELD(pam_x_auth_record, data_len, 16),
        FIELD(pam_x_auth_record, data, 24),
    };
    // Sizes catch what the offsets miss, such as growth behind the last listed field.
    const size_case sizes[] = {
        SIZE(pam_message, 16),
        SIZE(pam_response, 16),
        SIZE(pam_conv, 16),
        SIZE(pam_x_auth_record, 32),
    };
    expect_fields(fields, std::size(fields));
    expect_sizes(sizes, std::size(sizes));
}

// A C compiler must lay the public records out as the library does.
TEST(AbiLayout, CViewOfPublicRecordsMatchesTheLibrary)
{
    // Has the same shape as c_layout. Entries that name two offsets leave the other two slots 0,
    // as the C table does, so the loop below can compare all four slots of each record.
    struct cxx_view {
        const char *record;
        size_t size;
        size_t offsets[4];
    };
    // Entries are matched by index, so their order must follow c_layouts.
    const cxx_view expected[] = {
        {"pam_message", sizeof(pam_message),
         {offsetof(pam_message, msg_style), offsetof(pam_message, msg)}},
        {"pam_response", sizeof(pam_response),
         {offsetof(pam_response, resp), offsetof(pam_response, resp_retcode)}},
        {"pam_conv", sizeof(pam_conv), {offsetof(pam_conv, conv), offsetof(pam_conv, appdata_ptr)}},
        {"pam_x_auth_record", sizeof(pam_x_auth_record),
         {offsetof(pam_x_auth_record, name_len), offsetof(pam_x_auth_record, name),
          offsetof(pam_x_auth_record, data_len), offsetof(pam_x_auth_record, data)}},
    };
    // ASSERT ends the test on a mismatch, because the loop runs to the C table's count and a
    // longer table would index past the end of expected.
    ASSERT_EQ(c_layout_count, std::size(expected));
    for (size_t i = 0; i < c_layout_count; ++i) {
        const c_layout &c = c_layouts[i];
        // Compares the characters, since equal literals in two translation units need not share an
        // address. A mismatch here means the two tables are out of step.
        EXPECT_STREQ(c.record, expected[i].record);
        EXPECT_EQ(c.size, expected[i].size) << c.record;
        for (size_t f = 0; f < 4; ++f) {
            EXPECT_EQ(c.offsets[f], expected[i].offsets[f]) << c.record << " field " << f;
        }
    }
}

TEST(AbiLayout, HandlerRecordsHaveTheirFixedSizesAndOffsets)
{
    // The action table spans 16 to 144, being 32 entries of 4 bytes, so another result code would
    // push back cached_retval and the fields after it.
    const field_case fields[] = {
        FIELD(handler, handler_kind, 0),
        FIELD(handler, func, 8),
        FIELD(handler, actions, 16),
        FIELD(handler, cached_retval, 144),
        FIELD(handler, cached_retval_ref, 152),
        FIELD(handler, argc, 160),
        FIELD(handler, argv, 168),
        FIELD(handler, next, 176),
        FIELD(handler, mod_name, 184),
        FIELD(handler, stack_level, 192),
        FIELD(handler, grantor, 196),
        FIELD(loaded_module, path, 0),
        FIELD(loaded_module, module_type, 8),
        FIELD(loaded_module, dl_handle, 16),
        FIELD(chain_set, authenticate, 0),
        FIELD(chain_set, setcred, 8),
        FIELD(chain_set, acct_mgmt, 16),
        FIELD(chain_set, open_session, 24),
        FIELD(chain_set, close_session, 32),
        FIELD(chain_set, chauthtok, 40),
    };
    // sizeof(handler::actions) measures the member without needing an object. The six 8-byte chain
    // heads of chain_set give its 48.
    const size_case sizes[] = {
        {"handler.actions", sizeof(handler::actions), 128},
        SIZE(handler, 200),
        SIZE(loaded_module, 24),
        SIZE(chain_set, 48),
    };
    expect_fields(fields, std::size(fields));
    expect_sizes(sizes, std::size(sizes));
}

TEST(AbiLayout, HandleRecordHasItsFixedSizesAndOffsets)
{
    const field_case fields[] = {
        FIELD(pam_handle, authtok, 0),
        FIELD(pam_handle, caller, 8),
        FIELD(pam_handle, conv, 16),
        FIELD(pam_handle, oldauthtok, 24),
        FIELD(pam_handle, user_prompt, 32),
        FIELD(pam_handle, service, 40),
        FIELD(pam_handle, user, 48),
        FIELD(pam_handle, rhost, 56),
        FIELD(pam_handle, ruser, 64),
        FIELD(pam_handle, tty, 72),
        FIELD(pam_handle, xdisplay, 80),
        FIELD(pam_handle, authtok_type, 88),
        FIELD(pam_handle, data_list, 96),
        FIELD(pam_handle, env_table, 104),
        FIELD(pam_handle, fail_delay.is_set, 112),
        FIELD(pam_handle, fail_delay.delay_usec, 116),
        FIELD(pam_handle, fail_delay.begin_time, 120),
        FIELD(pam_handle, fail_delay.delay_fn, 128),
        FIELD(pam_handle, xauth.name_len, 136),
        FIELD(pam_handle, xauth.name, 144),
        FIELD(pam_handle, xauth.data_len, 152),
        FIELD(pam_handle, xauth.data, 160),
        FIELD(pam_handle, service_table.modules, 168),
        FIELD(pam_handle, service_table.modules_allocated, 176),
        FIELD(pam_handle, service_table.modules_used, 180),
        FIELD(pam_handle, service_table.handlers_loaded, 184),
        FIELD(pam_handle, service_table.conf, 192),
        FIELD(pam_handle, service_table.other, 240),
        FIELD(pam_handle, resume_state.choice, 288),
        FIELD(pam_handle, resume_state.depth, 292),
        FIELD(pam_handle, resume_state.impression, 296),
        FIELD(pam_handle, resume_state.status, 300),
        FIELD(pam_handle, resume_state.substates, 304),
        FIELD(pam_handle, resume_state.fail_user, 312),
        FIELD(pam_handle, resume_state.want_user, 316),
        FIELD(pam_handle, resume_state.prompt, 320),
        FIELD(pam_handle, module_name, 328),
        FIELD(pam_handle, module_argc, 336),
        FIELD(pam_handle, module_argv, 344),
        FIELD(pam_handle, current_choice, 352),
        FIELD(pam_handle, audit_state, 356),
        FIELD(pam_handle, confdir, 360),
        // The one field appended after the fixed layout (docs/decisions.md).
        FIELD(pam_handle, chauthtok_pass, 368),
        // The chain tails, appended after it (docs/decisions.md).
        FIELD(pam_handle, conf_tails, 376),
        FIELD(pam_handle, other_tails, 424),
        // The teardown mark, appended after them (docs/decisions.md).
        FIELD(pam_handle, ending, 472),
        // A checking tool's hooks, after it (docs/decisions.md, pamcheck).
        FIELD(pam_handle, inspector, 480),
        // The looked-up module entries, after it (docs/decisions.md).
        FIELD(pam_handle, entry_cache, 488),
        // The module data index, after it (docs/decisions.md).
        FIELD(pam_handle, data_index, 1000),
        // The handler blocks, after it (docs/decisions.md).
        FIELD(pam_handle, handler_blocks, 1016),
        // The module table's index, after them (docs/decisions.md).
        FIELD(pam_handle, module_index, 1024),
    };
    const size_case sizes[] = {
        SIZE(fail_delay_state, 24),
        SIZE(service_stack, 120),
        SIZE(saved_walk_state, 40),
        SIZE(substack_state, 8),
        // 368 bytes of fixed layout, then the appended fields.
        SIZE(pam_handle, 1056),
    };
    expect_fields(fields, std::size(fields));
    expect_sizes(sizes, std::size(sizes));
}

// Fields the layout gives as unsigned or 64-bit must not drift to another
// width or signedness on either architecture.
TEST(AbiLayout, FixedWidthFieldsKeepTheirTypes)
{
    // The objects serve only to name members inside decltype. The static_asserts are decided while
    // compiling, so a changed type stops the build instead of failing a test.
    pam_handle h{};
    static_assert(std::is_same_v<decltype(h.fail_delay.delay_usec), uint32_t>);
    static_assert(std::is_same_v<decltype(h.fail_delay.begin_time), int64_t>);
    static_assert(std::is_same_v<decltype(h.caller), int>);
    handler record{};
    static_assert(std::is_same_v<std::remove_extent_t<decltype(record.actions)>, int32_t>);
    // Ties the number of action slots to the number of result codes, so the two have to change
    // together.
    EXPECT_EQ(std::extent_v<decltype(record.actions)>, static_cast<size_t>(PAM_RESULT_COUNT));
}

} // namespace
