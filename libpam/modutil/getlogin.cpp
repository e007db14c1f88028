// Login name of the user at the session's terminal, kept on the handle as
// module data.
//
// The name comes from the owner of the session's controlling terminal, as
// found on standard input: login programs and terminal daemons hand the
// terminal to the user they log in, which holds on every platform, while a
// login-record database does not exist everywhere (Android keeps none).
// Standard input on /dev/tty (or the console) stands for another terminal:
// that terminal's owner counts, never the owner of the indirect node
// (root). A pseudo-terminal's master side, or a terminal that is not the
// controlling terminal of the caller's session, names no one. The owner's
// id is then looked up like any account.
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <security/pam_modutil.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include "modutil/lookup_block.h"

namespace {

// One key per handle: every call answers the first name found.
constexpr const char kLoginKey[] = "_pammodutil_getlogin";

// Device numbers the kernel gives its terminals.
constexpr unsigned kIndirectTerminalMajor = 5;  // /dev/tty, /dev/console, /dev/ptmx
constexpr unsigned kLegacyMasterMajor = 2;      // old-style pseudo-terminal masters
constexpr unsigned kFirstSlaveMajor = 136;      // /dev/pts/N
constexpr unsigned kLastSlaveMajor = 143;

// The program's end of a pseudo-terminal: only a master answers its
// number, and old-style masters have a major of their own.
bool master_side(int fd, const struct stat &status)
{
    unsigned int number = 0;
    return ioctl(fd, TIOCGPTN, &number) == 0 || major(status.st_rdev) == kLegacyMasterMajor;
}

// True when the terminal on `fd` is the controlling terminal of the
// caller's session: the kernel tells the foreground group of no other
// terminal (it tells the session of no other either, but emulators of
// other architectures mistranslate that request).
bool session_terminal(int fd)
{
    pid_t foreground = 0;
    return ioctl(fd, TIOCGPGRP, &foreground) == 0;
}

// The device of the terminal `fd` stands for: the terminal itself, or the
// one behind an indirect node (/dev/tty, the console). False when an
// indirect node's terminal cannot be told.
bool real_device(int fd, const struct stat &status, dev_t *device)
{
    unsigned int encoded = 0;
    if (ioctl(fd, TIOCGDEV, &encoded) == 0) {
        // The kernel's own encoding of a device number.
        unsigned int major_number = (encoded & 0xfff00u) >> 8;
        unsigned int minor_number = (encoded & 0xffu) | ((encoded >> 12) & 0xfff00u);
        *device = makedev(major_number, minor_number);
        return true;
    }
    *device = status.st_rdev;
    return major(status.st_rdev) != kIndirectTerminalMajor;
}

// Owner of the device node at `path` when it is `device`.
bool owner_at(const char *path, dev_t device, uid_t *owner)
{
    struct stat status{};
    if (stat(path, &status) != 0 || !S_ISCHR(status.st_mode) || status.st_rdev != device) {
        return false;
    }
    *owner = status.st_uid;
    return true;
}

// The kernel's name of a character device ("tty1", "ttyS0"), from sysfs.
bool device_name(dev_t device, char *name, size_t size)
{
    char path[64];
    std::snprintf(path, sizeof path, "/sys/dev/char/%u:%u/uevent", major(device), minor(device));
    std::FILE *uevent = std::fopen(path, "re");
    if (uevent == nullptr) {
        return false;
    }
    bool found = false;
    char line[128];
    while (!found && std::fgets(line, sizeof line, uevent) != nullptr) {
        if (std::strncmp(line, "DEVNAME=", 8) == 0) {
            line[std::strcspn(line, "\n")] = '\0';
            found = std::snprintf(name, size, "%s", line + 8) < static_cast<int>(size);
        }
    }
    std::fclose(uevent);
    return found;
}

// Owner of the node of terminal `device` under /dev.
bool device_owner(dev_t device, uid_t *owner)
{
    char path[96];
    unsigned major_number = major(device);
    if (major_number >= kFirstSlaveMajor && major_number <= kLastSlaveMajor) {
        unsigned index = (major_number - kFirstSlaveMajor) * 256 + minor(device);
        std::snprintf(path, sizeof path, "/dev/pts/%u", index);
        return owner_at(path, device, owner);
    }
    char name[64];
    if (!device_name(device, name, sizeof name)) {
        return false;
    }
    std::snprintf(path, sizeof path, "/dev/%s", name);
    return owner_at(path, device, owner);
}

// Owner of the session's terminal on standard input, or false when there
// is none to name.
bool terminal_owner(uid_t *owner)
{
    if (isatty(STDIN_FILENO) == 0) {
        return false;
    }
    struct stat status{};
    if (fstat(STDIN_FILENO, &status) != 0 || !S_ISCHR(status.st_mode) ||
        master_side(STDIN_FILENO, status) || !session_terminal(STDIN_FILENO)) {
        return false;
    }
    dev_t device = 0;
    if (!real_device(STDIN_FILENO, status, &device)) {
        return false;
    }
    if (device == status.st_rdev) {
        *owner = status.st_uid;
        return true;
    }
    return device_owner(device, owner);
}

}  // namespace

const char *pam_modutil_getlogin(pam_handle_t *pamh)
{
    if (pamh == nullptr) {
        return nullptr;  // nothing could own the answer
    }
    const void *kept = nullptr;
    if (pam_get_data(pamh, kLoginKey, &kept) == PAM_SUCCESS && kept != nullptr) {
        return static_cast<const struct passwd *>(kept)->pw_name;
    }
    uid_t owner = 0;
    if (!terminal_owner(&owner)) {
        return nullptr;
    }
    struct passwd *record = lookup_into_block<struct passwd>(
        [owner](struct passwd *into, char *area, size_t area_size, struct passwd **result) {
            return getpwuid_r(owner, into, area, area_size, result);
        });
    if (record == nullptr) {
        return nullptr;
    }
    // The whole record is kept, so that one free at the end releases the
    // name the caller holds.
    if (pam_set_data(pamh, kLoginKey, record, pam_modutil_cleanup) != PAM_SUCCESS) {
        lookup_free_keeping_errno(record);
        return nullptr;
    }
    return record->pw_name;
}
