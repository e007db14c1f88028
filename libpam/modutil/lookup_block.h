// Shared by the cached lookups (by user name, by user id, by group name):
// the growing one-block lookup and the counter keys under which a record
// is kept as module data. Everything here has internal linkage, so each
// lookup's relocatable object carries its own copy and stands alone.
#ifndef LIBPAM_MODUTIL_LOOKUP_BLOCK_H
#define LIBPAM_MODUTIL_LOOKUP_BLOCK_H

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <security/pam_modules.h>
#include <security/pam_modutil.h>

namespace {

// String-area sizes of the three attempts; each is sixteen times the last.
constexpr size_t kLookupAreaSizes[] = {1024, 16384, 262144};

// Key buffer for the name formats: the name plus room for the fixed text,
// the longest counter and the terminator.
constexpr size_t lookup_name_key_size(size_t name_length) { return name_length + 35; }

// Key buffer for the id format: one byte per decimal digit of the id (none
// for id 0) on top of the fixed part.
constexpr size_t lookup_id_key_size(unsigned long id)
{
    size_t digits = 0;
    for (; id != 0; id /= 10) {
        ++digits;
    }
    return 37 + digits;
}

// Frees `block` without disturbing errno, which tells the caller why the
// lookup failed.
inline void lookup_free_keeping_errno(void *block)
{
    int saved = errno;
    free(block);
    errno = saved;
}

// Runs `lookup(record, area, area_size, &result)` (a reentrant *_r call)
// into one heap block holding the record followed by its string area, and
// grows the area while the lookup fails with EINTR or ERANGE, at most three
// attempts. Returns the block (one free releases record and strings), or
// null with errno as the last attempt or allocation left it.
template <typename Record, typename Lookup>
Record *lookup_into_block(Lookup lookup)
{
    Record *block = nullptr;
    for (size_t attempt = 0; attempt < sizeof kLookupAreaSizes / sizeof kLookupAreaSizes[0];
         ++attempt) {
        size_t area_size = kLookupAreaSizes[attempt];
        auto *grown = static_cast<Record *>(realloc(block, sizeof(Record) + area_size));
        if (grown == nullptr) {
            lookup_free_keeping_errno(block);
            return nullptr;
        }
        block = grown;
        Record *result = nullptr;
        errno = 0;
        int status = lookup(block, reinterpret_cast<char *>(block + 1), area_size, &result);
        if (status == 0 && result == block) {
            return block;
        }
        if (status != 0 && errno == 0) {
            errno = status;  // platforms that report the error only by the result (bionic)
        }
        if (errno != EINTR && errno != ERANGE) {
            break;  // a missing entry (errno 0) or a real error: no retry helps
        }
    }
    lookup_free_keeping_errno(block);
    return nullptr;
}

// Stores `record` as module data under the first free key that
// `write_key(key, key_size, counter)` makes for counter 0, 1, 2, ...,
// with pam_modutil_cleanup as clean-up. Returns the record, now owned by the
// handle, or null after freeing it. Only a taken key moves on to the next
// counter: a failed store (refused because the application holds the
// handle, or out of memory) would fail the same way for every key, and
// trying two billion of them would hang the caller.
template <typename Record, typename WriteKey>
Record *lookup_keep_on_handle(pam_handle_t *pamh, Record *record, size_t key_size,
                              WriteKey write_key)
{
    auto *key = static_cast<char *>(malloc(key_size));
    if (key == nullptr) {
        lookup_free_keeping_errno(record);
        return nullptr;
    }
    for (int counter = 0; counter < INT_MAX; ++counter) {
        write_key(key, key_size, counter);
        const void *taken = nullptr;
        int status = pam_get_data(pamh, key, &taken);
        if (status == PAM_SUCCESS) {
            continue;
        }
        if (status != PAM_SYSTEM_ERR &&
            pam_set_data(pamh, key, record, pam_modutil_cleanup) == PAM_SUCCESS) {
            free(key);
            return record;
        }
        break;
    }
    free(key);
    lookup_free_keeping_errno(record);
    return nullptr;
}

// The lookup by name shared by accounts and groups: `lookup` is the
// platform's reentrant call (getpwnam_r, getgrnam_r); with a handle the
// record is kept under "<key_prefix><name>_<counter>". A null name is a
// lookup error (EINVAL), not a missing entry.
template <typename Record, typename Lookup>
Record *lookup_by_name(pam_handle_t *pamh, const char *name, const char *key_prefix,
                       Lookup lookup)
{
    if (name == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    Record *record = lookup_into_block<Record>(
        [name, lookup](Record *into, char *area, size_t area_size, Record **result) {
            return lookup(name, into, area, area_size, result);
        });
    if (record == nullptr || pamh == nullptr) {
        return record;  // without a handle the caller owns the block
    }
    return lookup_keep_on_handle(pamh, record, lookup_name_key_size(strlen(name)),
                                 [key_prefix, name](char *key, size_t key_size, int counter) {
                                     snprintf(key, key_size, "%s%s_%d", key_prefix, name,
                                              counter);
                                 });
}

}  // namespace

#endif
