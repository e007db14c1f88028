/*
 * Stands in for the audit library by defining its three entry points under their C names, so calls
 * land in static tables and counters. The script functions set globals that later opens and sends
 * read, and records() converts the raw table to strings on request. All of it lasts for the life
 * of the process, so call reset() before each independent case.
 */
#include "audit_double.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

constexpr size_t kMax = 256;
constexpr size_t kText = 512;

struct RawRecord {
    int fd, type, result;
    unsigned int id;
    bool pgname_null, addr_null;
    char op[kText], acct[kText], host[kText], tty[kText];
};

RawRecord g_records[kMax];
size_t g_count = 0;
int g_open_fd = 42;
int g_open_errno = 0;
int g_send_result = 1;
int g_send_alternate = 1;  // every second send returns this one instead
int g_sends = 0;
int g_opens = 0;
int g_closes = 0;

void copy(char *dst, const char *src)
{
    // Cuts text to 511 characters plus the terminator. Replacing null here also means records()
    // never builds a std::string from a null pointer.
    std::snprintf(dst, kText, "%s", src != nullptr ? src : "(null)");
}

}  // namespace

extern "C" {
int audit_open(void)
{
    ++g_opens;
    if (g_open_fd < 0) {
        errno = g_open_errno;
    }
    return g_open_fd;
}

int audit_log_acct_message(int fd, int type, const char *pgname, const char *op, const char *name,
                           unsigned int id, const char *host, const char *addr, const char *tty,
                           int result)
{
    // Once 256 records are held, further sends are still counted and answered, but not kept.
    if (g_count < kMax) {
        RawRecord &r = g_records[g_count++];
        r.fd = fd;
        r.type = type;
        r.result = result;
        r.id = id;
        r.pgname_null = pgname == nullptr;
        r.addr_null = addr == nullptr;
        copy(r.op, op);
        copy(r.acct, name);
        copy(r.host, host);
        copy(r.tty, tty);
    }
    // The count before the increment picks the result: with script_sends(-1, 1) after reset(),
    // sends return -1, 1, -1.
    return g_sends++ % 2 == 0 ? g_send_result : g_send_alternate;
}

void audit_close(int) { ++g_closes; }
}

namespace auditdbl {

void reset()
{
    g_count = 0;
    g_open_fd = 42;
    g_open_errno = 0;
    g_send_result = 1;
    g_send_alternate = 1;
    g_sends = 0;
    g_opens = 0;
    g_closes = 0;
}

void script_open(int fd, int err)
{
    g_open_fd = fd;
    g_open_errno = err;
}

void script_send(int result) { g_send_result = g_send_alternate = result; }

void script_sends(int first, int second)
{
    g_send_result = first;
    g_send_alternate = second;
}

std::vector<Record> records()
{
    std::vector<Record> out;
    for (size_t i = 0; i < g_count; ++i) {
        const RawRecord &r = g_records[i];
        out.push_back({r.fd, r.type, r.op, r.acct, r.id, r.host, r.tty, r.result, r.pgname_null,
                       r.addr_null});
    }
    return out;
}

int opens() { return g_opens; }
int closes() { return g_closes; }

}  // namespace auditdbl
