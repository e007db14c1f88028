// One process-wide lock around every call into libaudit. libaudit keeps
// process-wide state (its netlink sequence numbers, its own error reports)
// that concurrent sends from handles on different threads would race on.
// The lock is held only for the duration of one libaudit call, never
// across a log line or a module.
#ifndef LIBPAM_PAM_AUDIT_LOCK_H
#define LIBPAM_PAM_AUDIT_LOCK_H

#include <pthread.h>

class audit_call_lock {
public:
    audit_call_lock() { (void)pthread_mutex_lock(&mutex_); }
    ~audit_call_lock() { (void)pthread_mutex_unlock(&mutex_); }
    audit_call_lock(const audit_call_lock &) = delete;
    audit_call_lock &operator=(const audit_call_lock &) = delete;

private:
    // Statically initialised: no constructor runs before first use, and
    // nothing is destroyed at exit while another thread may still audit.
    static inline pthread_mutex_t mutex_ = PTHREAD_MUTEX_INITIALIZER;
};

#endif
