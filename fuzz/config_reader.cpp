// Fuzz target: the configuration reader. The input is one configuration
// file, written to the scratch file and read through the configuration
// stream, as the library opens its files; include and substack lines may
// name only the fixture files (any input holding a '/' is refused, so no
// name can leave the fixture directory), and modules "load" through the
// fake loader. First byte: bit 0 single-file layout (lines name their
// service), bits 1-3 the requested type, bits 4-5 the substack level.
#include <cstdlib>
#include <cstring>

#include "fuzz_support.h"
#include "config/pam_conf_stream.h"
#include "config/pam_config.h"
#include "modules/pam_loader.h"
#include "record/pam_handle.h"

namespace {

constexpr int kRequestedTypes[] = {0, TYPE_AUTH, TYPE_SESSION, TYPE_ACCOUNT, TYPE_PASSWORD};

struct Settings {
    const char *known_service;
    int requested_type;
    int level;
};

Settings settings_from(uint8_t flags)
{
    return {(flags & 1) != 0 ? nullptr : "fuzz",
            kRequestedTypes[(flags >> 1) % (sizeof kRequestedTypes / sizeof kRequestedTypes[0])],
            ((flags >> 4) & 3) * 5};
}

bool is_valid_action(int32_t action, int kind)
{
    if (kind == HANDLER_SUBSTACK) {
        return action == ACTION_UNDEF;
    }
    return action >= ACTION_RESET;  // the five words, ignore, or a jump
}

// What the chains of one set hold, reduced to a number; checks each record.
uint64_t summarize_chain(const handler *h)
{
    uint64_t sum = 0;
    for (; h != nullptr; h = h->next) {
        fuzzsup::check(h->stack_level >= 0 && h->stack_level < PAM_SUBSTACK_MAX_LEVEL,
                       "handler level out of range");
        fuzzsup::check(h->argc >= 0 && (h->argc == 0 || h->argv != nullptr),
                       "arguments without a vector");
        fuzzsup::check(*h->cached_retval_ref == -1, "cached result set before any run");
        for (int32_t action : h->actions) {
            fuzzsup::check(is_valid_action(action, h->handler_kind), "bad action in a handler");
            sum = sum * 7 + static_cast<uint32_t>(action);
        }
        for (int i = 0; i < h->argc; ++i) {
            sum = sum * 3 + std::strlen(h->argv[i]);
        }
        sum = sum * 5 + static_cast<uint64_t>(h->handler_kind) + (h->func != nullptr ? 1u : 0u);
        sum = sum * 11 + (h->mod_name != nullptr ? std::strlen(h->mod_name) : 0u);
    }
    return sum;
}

uint64_t summarize(const pam_handle_t *pamh)
{
    uint64_t sum = 0;
    for (const chain_set *set : {&pamh->service_table.conf, &pamh->service_table.other}) {
        for (const handler *head : {set->authenticate, set->setcred, set->acct_mgmt,
                                    set->open_session, set->close_session, set->chauthtok}) {
            sum = sum * 13 + summarize_chain(head);
        }
    }
    return sum * 17 + static_cast<uint64_t>(pamh->service_table.modules_used);
}

// One load of the text into the handle's chains, as the start operation
// prepares it; returns the load's result folded with what it built.
uint64_t load_once(pam_handle_t *pamh, const Settings &s)
{
    pamh->service_table.modules = static_cast<loaded_module *>(std::calloc(4, sizeof(loaded_module)));
    fuzzsup::check(pamh->service_table.modules != nullptr, "out of memory");
    pamh->service_table.modules_allocated = 4;
    conf_stream stream{};
    fuzzsup::check(_pam_conf_stream_open(fuzzsup::scratch_file().c_str(), &stream) == 0,
                   "cannot open the scratch file");
    int rc = _pam_load_conf_file(pamh, &stream, nullptr, s.known_service, s.requested_type,
                                 s.level);
    _pam_conf_stream_close(&stream);
    fuzzsup::check(rc == PAM_SUCCESS || rc == PAM_ABORT, "unexpected load result");
    uint64_t summary = summarize(pamh) * 2 + static_cast<uint64_t>(rc);
    _pam_free_handlers(pamh);
    return summary;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2 || std::memchr(data, '/', size) != nullptr) {
        return 0;
    }
    const Settings s = settings_from(data[0]);
    fuzzsup::write_scratch(data + 1, size - 1);

    auto *pamh = static_cast<pam_handle_t *>(std::calloc(1, sizeof(pam_handle_t)));
    fuzzsup::check(pamh != nullptr, "out of memory");
    pamh->caller = CALLER_APPLICATION;
    pamh->service = strdup("fuzz");
    pamh->confdir = strdup(fuzzsup::conf_dir());

    // Twice on the same handle, as a failed load followed by a retry does:
    // the second load must find nothing left over and build the same chains.
    uint64_t first = load_once(pamh, s);
    uint64_t second = load_once(pamh, s);
    fuzzsup::check(first == second, "a second load built different chains");
    fuzzsup::consume(first);

    std::free(pamh->service);
    std::free(pamh->confdir);
    std::free(pamh);
    return 0;
}
