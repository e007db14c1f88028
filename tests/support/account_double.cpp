/*
 * Defines the C library's account and group lookups under their own names, so that calls from the
 * program under test arrive here first. A test sets scripts through accountdbl, runs its code,
 * then reads back the recorded buffer sizes. Each of the three record lookups notes its size, then
 * tries a scripted failure, then the scripted entries, and last the platform's function;
 * getgrouplist has its own scripts and ignores the scripted failures. All scripts and records sit
 * in one shared State without a lock, and they last until reset.
 */
#include "account_double.h"

#include <dlfcn.h>
#include <grp.h>
#include <pwd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace {

// Calls beyond this many are still answered, but no longer recorded.
constexpr size_t kMaxCalls = 256;

// The records are fixed arrays with a count, so that noting a call needs no memory. Only the
// entries below each count are meaningful.
struct State {
    std::vector<accountdbl::Account> accounts;
    std::vector<accountdbl::Group> groups;
    int fail_err = 0;
    int fail_times = 0;
    bool fail_sets_errno = true;
    bool group_list_scripted = false;
    std::vector<gid_t> group_list;
    int group_demand = 0;  // > 0: always fail reporting this
    size_t area_sizes[kMaxCalls];
    size_t area_count = 0;
    int rooms[kMaxCalls];
    size_t room_count = 0;
};

State &state()
{
    // Built at first use, so it is ready even if called while other static objects are being
    // constructed.
    static State s;
    return s;
}

void record_area(size_t size)
{
    State &s = state();
    if (s.area_count < kMaxCalls) {
        s.area_sizes[s.area_count++] = size;
    }
}

// The platform's function behind this double, looked up once (a later
// lookup could allocate while a test makes allocations fail).
template <typename Fn>
Fn next_symbol(const char *name, Fn &cache)
{
    // RTLD_NEXT searches the objects loaded after this one, so it finds the platform's function;
    // calling it by its plain name would come back to the double. A lookup that gave null is
    // repeated at the next call.
    if (cache == nullptr) {
        cache = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
    }
    return cache;
}

// Consumes one scripted failure; true when this call must fail.
bool take_failure(int *err)
{
    State &s = state();
    // With fail_times 2, two lookups fail and the third goes on to the scripted entries. The three
    // record lookups share this count.
    if (s.fail_times <= 0) {
        return false;
    }
    --s.fail_times;
    *err = s.fail_err;
    return true;
}

// Copies strings into a caller's area, like the platform does.
class AreaWriter {
public:
    AreaWriter(char *area, size_t size) : next_(area), end_(area + size) {}
    char *put(const std::string &text)
    {
        size_t need = text.size() + 1;
        // Compares with the room left instead of moving next_ first, so no pointer beyond the area
        // is formed.
        if (static_cast<size_t>(end_ - next_) < need) {
            // The flag stays set even if a later, shorter string still fits, so callers need to
            // check only once, after the last put.
            overflow_ = true;
            return nullptr;
        }
        char *copy = next_;
        memcpy(copy, text.c_str(), need);
        next_ += need;
        return copy;
    }
    char **put_pointers(size_t count)
    {
        auto address = reinterpret_cast<uintptr_t>(next_);
        // The caller's buffer may start at any address. With 8-byte pointers, an address 5 past a
        // boundary gets 8 - 5 = 3 bytes of padding; the outer remainder turns 8 into 0 for an
        // aligned one.
        size_t pad = (alignof(char *) - address % alignof(char *)) % alignof(char *);
        size_t need = pad + count * sizeof(char *);
        if (static_cast<size_t>(end_ - next_) < need) {
            overflow_ = true;
            return nullptr;
        }
        auto **slots = reinterpret_cast<char **>(next_ + pad);
        next_ += need;
        return slots;
    }
    bool overflow() const { return overflow_; }

private:
    char *next_;
    char *end_;
    bool overflow_ = false;
};

// Serves scripted failures with any error code as well as ERANGE. The error is the return value in
// both cases; errno is left untouched when set_errno is false.
template <typename Record>
int answer_range(int err, Record **result, bool set_errno = true)
{
    *result = nullptr;
    if (set_errno) {
        errno = err;
    }
    return err;
}

int fill_account(const accountdbl::Account &a, struct passwd *pwd, char *buf, size_t buflen,
                 struct passwd **result)
{
    AreaWriter area(buf, buflen);
    // On overflow some of these pointers are null; the null result tells the caller not to use the
    // record.
    pwd->pw_name = area.put(a.name);
    pwd->pw_passwd = area.put(a.passwd);
    pwd->pw_gecos = area.put(a.gecos);
    pwd->pw_dir = area.put(a.dir);
    pwd->pw_shell = area.put(a.shell);
    if (area.overflow()) {
        return answer_range(ERANGE, result);
    }
    pwd->pw_uid = a.uid;
    pwd->pw_gid = a.gid;
    *result = pwd;
    return 0;
}

int fill_group(const accountdbl::Group &g, struct group *grp, char *buf, size_t buflen,
               struct group **result)
{
    AreaWriter area(buf, buflen);
    // The pointer array comes before the strings and has one extra slot for the closing null.
    // members is also null when the array does not fit; overflow tells that apart from
    // null_members.
    char **members = g.null_members ? nullptr : area.put_pointers(g.members.size() + 1);
    grp->gr_name = area.put(g.name);
    grp->gr_passwd = area.put("x");
    if (members != nullptr) {
        for (size_t i = 0; i < g.members.size(); ++i) {
            members[i] = area.put(g.members[i]);
        }
        members[g.members.size()] = nullptr;
    }
    if (area.overflow()) {
        return answer_range(ERANGE, result);
    }
    grp->gr_gid = g.gid;
    grp->gr_mem = members;
    *result = grp;
    return 0;
}

}  // namespace

extern "C" {

int getpwnam_r(const char *name, struct passwd *pwd, char *buf, size_t buflen,
               struct passwd **result)
{
    // Recorded before anything can return, so failed calls and retries with a larger buffer are
    // counted too.
    record_area(buflen);
    int err = 0;
    // A scripted failure comes before a scripted account, and is used up whatever name was asked
    // for.
    if (take_failure(&err)) {
        return answer_range(err, result, state().fail_sets_errno);
    }
    // The first match answers, so of two accounts with the same name the one added first wins.
    for (const accountdbl::Account &a : state().accounts) {
        if (a.name == name) {
            return fill_account(a, pwd, buf, buflen, result);
        }
    }
    using Fn = int (*)(const char *, struct passwd *, char *, size_t, struct passwd **);
    static Fn platform = nullptr;
    return next_symbol<Fn>("getpwnam_r", platform)(name, pwd, buf, buflen, result);
}

int getpwuid_r(uid_t uid, struct passwd *pwd, char *buf, size_t buflen, struct passwd **result)
{
    record_area(buflen);
    int err = 0;
    if (take_failure(&err)) {
        return answer_range(err, result, state().fail_sets_errno);
    }
    for (const accountdbl::Account &a : state().accounts) {
        if (a.uid == uid) {
            return fill_account(a, pwd, buf, buflen, result);
        }
    }
    using Fn = int (*)(uid_t, struct passwd *, char *, size_t, struct passwd **);
    static Fn platform = nullptr;
    return next_symbol<Fn>("getpwuid_r", platform)(uid, pwd, buf, buflen, result);
}

int getgrnam_r(const char *name, struct group *grp, char *buf, size_t buflen,
               struct group **result)
{
    record_area(buflen);
    int err = 0;
    if (take_failure(&err)) {
        return answer_range(err, result, state().fail_sets_errno);
    }
    for (const accountdbl::Group &g : state().groups) {
        if (g.name == name) {
            return fill_group(g, grp, buf, buflen, result);
        }
    }
    using Fn = int (*)(const char *, struct group *, char *, size_t, struct group **);
    static Fn platform = nullptr;
    return next_symbol<Fn>("getgrnam_r", platform)(name, grp, buf, buflen, result);
}

int getgrouplist(const char *user, gid_t group, gid_t *groups, int *ngroups)
{
    State &s = state();
    if (s.room_count < kMaxCalls) {
        // Noted now because *ngroups is overwritten below with the needed count.
        s.rooms[s.room_count++] = *ngroups;
    }
    // Takes precedence over a scripted list. A caller that makes room for the reported count and
    // retries gets -1 again.
    if (s.group_demand > 0) {
        *ngroups = s.group_demand;
        return -1;
    }
    if (!s.group_list_scripted) {
        using Fn = int (*)(const char *, gid_t, gid_t *, int *);
    static Fn platform = nullptr;
    return next_symbol<Fn>("getgrouplist", platform)(user, group, groups, ngroups);
    }
    // One more than the list, for the base group. With three scripted groups and room for 3, the
    // call returns -1 and sets *ngroups to 4; the retry with 4 succeeds.
    int need = static_cast<int>(s.group_list.size()) + 1;
    if (*ngroups < need) {
        *ngroups = need;
        return -1;
    }
    // Duplicates are kept: a base group that is also in the list appears twice.
    groups[0] = group;
    std::copy(s.group_list.begin(), s.group_list.end(), groups + 1);
    *ngroups = need;
    return need;
}

}  // extern "C"

namespace accountdbl {

void reset()
{
    State &s = state();
    s.accounts.clear();
    s.groups.clear();
    s.fail_err = 0;
    s.fail_times = 0;
    s.fail_sets_errno = true;
    s.group_list_scripted = false;
    s.group_list.clear();
    s.group_demand = 0;
    // Zero counts are enough to forget the records; the old array contents are never read.
    s.area_count = 0;
    s.room_count = 0;
}

void add_account(const Account &account) { state().accounts.push_back(account); }

void add_group(const Group &group) { state().groups.push_back(group); }

void fail_next_lookups(int err, int times, bool set_errno)
{
    // Replaces an earlier failure script, including what was left of its count.
    state().fail_err = err;
    state().fail_times = times;
    state().fail_sets_errno = set_errno;
}

void script_group_list(const std::vector<gid_t> &groups)
{
    // A separate flag, because an empty list is a valid script: the user then has the base group
    // only.
    state().group_list_scripted = true;
    state().group_list = groups;
}

// A count of 0 or less turns this off.
void script_group_demand(int count) { state().group_demand = count; }

std::vector<size_t> area_sizes()
{
    const State &s = state();
    // Returns a copy in call order. Building it allocates, so it belongs after the part of a test
    // where allocations fail.
    return {s.area_sizes, s.area_sizes + s.area_count};
}

std::vector<int> group_list_rooms()
{
    const State &s = state();
    return {s.rooms, s.rooms + s.room_count};
}

}  // namespace accountdbl
