// Account-database double: getpwnam_r, getpwuid_r, getgrnam_r and
// getgrouplist pass through to the platform unless a test scripts them, so
// linking it into every test executable changes nothing by default.
// Scripted accounts and groups are answered like the platform does: the
// strings go into the caller's area, ERANGE when it is too small. The call
// path allocates nothing, so it can run while allocations are failing.
#ifndef TESTS_SUPPORT_ACCOUNT_DOUBLE_H
#define TESTS_SUPPORT_ACCOUNT_DOUBLE_H

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace accountdbl {

struct Account {
    std::string name;
    uid_t uid;
    gid_t gid;
    std::string passwd = "x";
    std::string gecos = "";
    std::string dir = "/home/user";
    std::string shell = "/bin/sh";
};

struct Group {
    std::string name;
    gid_t gid;
    std::vector<std::string> members = {};
    bool null_members = false;  // gr_mem itself null instead of an empty list
};

// Back to pure pass-through; forgets scripts and recorded calls.
void reset();
// getpwnam_r/getpwuid_r answer this account by its name or id.
void add_account(const Account &account);
// getgrnam_r answers this group by its name.
void add_group(const Group &group);
// The next `times` account or group lookups fail: they return `err`, set
// errno to it (unless `set_errno` is false, as on platforms that report the
// error only by the result) and give a null result.
void fail_next_lookups(int err, int times = 1, bool set_errno = true);
// getgrouplist, for every user, lists the base group and then `groups`, and
// fails with the needed count when the caller's room is too small.
void script_group_list(const std::vector<gid_t> &groups);
// getgrouplist always fails and reports that it needs `count` entries.
void script_group_demand(int count);

// Area size of every getpwnam_r/getpwuid_r/getgrnam_r call since reset.
std::vector<size_t> area_sizes();
// Room offered (ngroups in) by every getgrouplist call since reset.
std::vector<int> group_list_rooms();

}  // namespace accountdbl

#endif
