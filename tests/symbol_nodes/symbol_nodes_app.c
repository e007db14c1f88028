/* A program linked as distributions link theirs: its references to libpam
 * carry symbol version nodes (or none, in the unversioned build). Run
 * against the real library, it authenticates through a stack of the module
 * built the same way, and proves from its own mappings that the library it
 * loaded is the one under test.
 *
 *   symbol_nodes_app <library dir> <system root> <module path>
 */
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "imported_functions.h"

static const char *const kService = "symbol-nodes";

/* Its own conversation: a stand-alone C program, as Debian's binaries are. */
static int no_conversation(int num_msg, const struct pam_message **msg,
                           struct pam_response **resp, void *appdata)
{
    (void)num_msg;
    (void)msg;
    (void)resp;
    (void)appdata;
    return PAM_CONV_ERR;
}

static int make_dir(const char *path)
{
    return mkdir(path, 0755) == 0 || errno == EEXIST ? 0 : -1;
}

/* Writes the service file "symbol-nodes" naming the module into the
 * configuration directory below <root>; returns its path. */
static int write_service(const char *root, const char *module, char *path, size_t size)
{
    FILE *file;
    snprintf(path, size, "%s/etc", root);
    if (make_dir(path) != 0) {
        return -1;
    }
    snprintf(path, size, "%s/etc/pam.d", root);
    if (make_dir(path) != 0) {
        return -1;
    }
    snprintf(path, size, "%s/etc/pam.d/%s", root, kService);
    file = fopen(path, "w");
    if (file == NULL) {
        return -1;
    }
    fprintf(file, "auth required %s\n", module);
    return fclose(file);
}

/* 0 when every mapped libpam.so.0 lies in `dir` and at least one is mapped. */
static int mapped_from(const char *dir)
{
    char line[PATH_MAX + 256];
    int found = 0;
    int foreign = 0;
    size_t dir_length = strlen(dir);
    FILE *maps = fopen("/proc/self/maps", "r");
    if (maps == NULL) {
        return -1;
    }
    while (fgets(line, sizeof line, maps) != NULL) {
        const char *path = strchr(line, '/');
        const char *base;
        if (path == NULL || strstr(path, "/libpam.so") == NULL) {
            continue;
        }
        base = strrchr(path, '/');
        if ((size_t)(base - path) == dir_length && strncmp(path, dir, dir_length) == 0) {
            found = 1;
        } else {
            fprintf(stderr, "foreign library mapped: %s", path);
            foreign = 1;
        }
    }
    fclose(maps);
    return found && !foreign ? 0 : -1;
}

int main(int argc, char **argv)
{
    struct pam_conv conv = {no_conversation, NULL};
    pam_handle_t *pamh = NULL;
    char dir[PATH_MAX];
    char service[PATH_MAX];
    int rc;
    if (argc != 4 || realpath(argv[1], dir) == NULL) {
        fprintf(stderr, "usage: %s <library dir> <system root> <module path>\n", argv[0]);
        return 2;
    }
    if (write_service(argv[2], argv[3], service, sizeof service) != 0) {
        perror("writing the service");
        return 2;
    }
    rc = pam_start(kService, "nodes-user", &conv, &pamh);
    if (rc == PAM_SUCCESS) {
        rc = pam_authenticate(pamh, 0);
    }
    if (mapped_from(dir) != 0) {
        fprintf(stderr, "libpam.so.0 not mapped from %s\n", dir);
        rc = PAM_SYSTEM_ERR;
    }
    pam_end(pamh, rc);
    remove(service);
    if (rc != PAM_SUCCESS) {
        fprintf(stderr, "authentication through the stack: %d\n", rc);
        return 1;
    }
    printf("loaded %zu imports from %s\n", sizeof imported_functions / sizeof imported_functions[0], dir);
    return 0;
}
