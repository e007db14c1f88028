// Finding a handle's configuration: the choice between per-service files
// and the single file, and the opener shared by top-level and nested names.
#include <sys/stat.h>
#include <syslog.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/pam_conf_stream.h"
#include "config/pam_conf_text.h"
#include <security/pam_modules.h>

#include "record/pam_handle.h"
#include "config/pam_config.h"
#include "modules/pam_loader.h"
#include "record/pam_null_handle.h"
#include "util/pam_strdup.h"
#include "modules/pam_inspector.h"
#include "util/pam_paths.h"

namespace {


bool is_directory(const char *path)
{
    struct stat info {};
    return stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

bool use_per_service_files(const pam_handle_t *pamh)
{
    return pamh->confdir != nullptr || is_directory(PAM_CONFIG_D) ||
           is_directory(PAM_CONFIG_DIST_D);
}

enum class FileOutcome { NotOpened, Read, Failed };

// Only a file that does not exist may be passed over; one that exists but
// cannot be opened (no memory, no descriptors, no permission) must not
// quietly leave the policy to the default service.
bool is_absent(int error) { return error == ENOENT || error == ENOTDIR; }

// The single file, whose lines name their service.
FileOutcome read_single_file(pam_handle_t *pamh)
{
    opened_config config;
    if (_pam_conf_stream_open(PAM_CONFIG, &config.stream) != 0) {
        return FileOutcome::NotOpened;
    }
    int retval = _pam_load_conf_file(pamh, &config.stream, PAM_CONFIG, nullptr, 0, 0);
    return retval == PAM_SUCCESS ? FileOutcome::Read : FileOutcome::Failed;
}

// Reads the per-service file of `service` into the chains of that service.
// `must_be_usable`: a file that exists but cannot be opened fails the load.
FileOutcome read_service_file(pam_handle_t *pamh, const char *service, bool must_be_usable)
{
    opened_config config;
    int opened = _pam_open_service_config(pamh, service, &config.path, &config.stream);
    if (opened != PAM_SUCCESS) {
        if (must_be_usable && (opened == PAM_BUF_ERR || !is_absent(errno))) {
            const int error = errno;
            pam_syslog(pamh, LOG_ERR, "_pam_init_handlers: cannot open configuration of %s: %m",
                       service);
            _pam_report_fault(pamh, CONF_FAULT_SERVICE_UNREADABLE, service, std::strerror(error));
            return FileOutcome::Failed;
        }
        if (must_be_usable) {
            _pam_report_fault(pamh, CONF_FAULT_SERVICE_FILE_MISSING, service, nullptr);
        }
        return FileOutcome::NotOpened;
    }
    int retval = _pam_load_conf_file(pamh, &config.stream, config.path, service, 0, 0);
    if (retval != PAM_SUCCESS) {
        pam_syslog(pamh, LOG_ERR, "_pam_init_handlers: error reading %s", config.path);
        pam_syslog(pamh, LOG_ERR, "_pam_init_handlers: [%s]", pam_strerror(pamh, retval));
        _pam_report_fault(pamh, CONF_FAULT_SERVICE_FILE_UNREADABLE, config.path,
                          pam_strerror(pamh, retval));
    }
    return retval == PAM_SUCCESS ? FileOutcome::Read : FileOutcome::Failed;
}

// The service's own file, then the default file; either may be missing.
int read_per_service_files(pam_handle_t *pamh)
{
    FileOutcome own = read_service_file(pamh, pamh->service, true);
    if (own == FileOutcome::Failed) {
        return PAM_ABORT;
    }
    if (std::strcmp(pamh->service, kPamDefaultService) == 0) {
        // Its own file is the default one: reading it again would run every line twice.
        if (own == FileOutcome::NotOpened) {
            pam_syslog(pamh, LOG_ERR, "_pam_init_handlers: no default config %s", kPamDefaultService);
        }
        return own == FileOutcome::Read ? PAM_SUCCESS : PAM_ABORT;
    }
    // A default file that cannot be used leaves its chains empty, and an
    // empty chain denies: no need to fail the load for it.
    FileOutcome fallback = read_service_file(pamh, kPamDefaultService, false);
    if (fallback == FileOutcome::NotOpened) {
        pam_syslog(pamh, LOG_ERR, "_pam_init_handlers: no default config %s", kPamDefaultService);
    }
    if (fallback == FileOutcome::Failed) {
        return PAM_ABORT;
    }
    bool any_read = own == FileOutcome::Read || fallback == FileOutcome::Read;
    return any_read ? PAM_SUCCESS : PAM_ABORT;
}

// Opens `path` (ownership passes in) and hands both out on success.
int open_built_path(char *path, char **path_out, conf_stream *stream_out)
{
    if (_pam_conf_stream_open(path, stream_out) != 0) {
        int open_error = errno;  // the caller tells a missing file from a broken one by it
        std::free(path);
        errno = open_error;
        return PAM_ABORT;
    }
    *path_out = path;
    return PAM_SUCCESS;
}

// Builds "<directory>/<name>" in one exact allocation; null after logging
// when out of memory.
char *join_path(pam_handle_t *pamh, const char *directory, const char *name)
{
    const size_t directory_length = std::strlen(directory);
    const size_t name_length = std::strlen(name);
    auto *path = static_cast<char *>(std::malloc(directory_length + name_length + 2));
    if (path == nullptr) {
        pam_syslog(pamh, LOG_CRIT, "asprintf failed");
        return nullptr;
    }
    std::memcpy(path, directory, directory_length);
    path[directory_length] = '/';
    std::memcpy(path + directory_length + 1, name, name_length + 1);
    return path;
}

}  // namespace

int _pam_init_handlers(pam_handle_t *pamh)
{
    if (pamh == nullptr) {
        _pam_null_handle("_pam_init_handlers");
        return PAM_SYSTEM_ERR;
    }
    service_stack &table = pamh->service_table;
    if (table.handlers_loaded) {
        return PAM_SUCCESS;
    }
    // The chains of an earlier load (or what a failed one left) go first;
    // their modules stay loaded until the handle ends.
    _pam_release_chains(pamh);
    if (!_pam_ready_module_table(pamh)) {
        return PAM_BUF_ERR;
    }
    if (pamh->service == nullptr) {
        return PAM_BAD_ITEM;
    }

    int retval = PAM_SUCCESS;
    if (use_per_service_files(pamh)) {
        retval = read_per_service_files(pamh);
    } else {
        FileOutcome single = read_single_file(pamh);
        if (single == FileOutcome::NotOpened) {
            // The only message for a system with no configuration at all.
            pam_syslog(pamh, LOG_ERR, "_pam_init_handlers: could not open %s", PAM_CONFIG);
            _pam_report_fault(pamh, CONF_FAULT_NO_CONFIGURATION, PAM_CONFIG, nullptr);
            return PAM_ABORT;
        }
        retval = single == FileOutcome::Read ? PAM_SUCCESS : PAM_ABORT;
    }
    if (retval != PAM_SUCCESS) {
        pam_syslog(pamh, LOG_ERR, "error reading PAM configuration file");
        return PAM_ABORT;
    }
    table.handlers_loaded = 1;
    return PAM_SUCCESS;
}

int _pam_open_service_config(pam_handle_t *pamh, const char *name, char **path,
                             conf_stream *f)
{
    if (pamh == nullptr || name == nullptr || path == nullptr || f == nullptr) {
        return PAM_ABORT;
    }
    if (name[0] == '/') {
        char *copy = _pam_strdup(name);
        if (copy == nullptr) {
            pam_syslog(pamh, LOG_CRIT, "strdup failed");
            return PAM_BUF_ERR;
        }
        return open_built_path(copy, path, f);
    }
    // A configuration directory replaces the system ones entirely.
    if (pamh->confdir != nullptr) {
        char *built = join_path(pamh, pamh->confdir, name);
        return built != nullptr ? open_built_path(built, path, f) : PAM_BUF_ERR;
    }
    static constexpr const char *kSystemDirectories[] = {PAM_CONFIG_D, PAM_CONFIG_DIST_D};
    int first_real_error = 0;  // an error other than "no such file", kept for the caller
    for (const char *directory : kSystemDirectories) {
        char *built = join_path(pamh, directory, name);
        if (built == nullptr) {
            return PAM_BUF_ERR;
        }
        if (open_built_path(built, path, f) == PAM_SUCCESS) {
            return PAM_SUCCESS;
        }
        if (first_real_error == 0 && !is_absent(errno)) {
            first_real_error = errno;
        }
    }
    if (first_real_error != 0) {
        errno = first_real_error;
    }
    return PAM_ABORT;
}
