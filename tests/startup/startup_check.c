/* A program's start and end as the C library runs them: the arguments and
 * the environment reach main intact, a constructor runs before main, and
 * an exit handler and a destructor run after it. On Android this is what
 * the build's own start-up objects (cmake/android/) must get right; the
 * test command gives the arguments and the environment, and requires the
 * closing line, printed by the last of the exit-time functions to run. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int constructed;
static int main_passed;
static int handler_ran;

__attribute__((constructor)) static void before_main(void)
{
    constructed = 1;
}

static void at_exit(void)
{
    handler_ran = 1;
}

/* Exit handlers registered after the destructors' run in reverse order of
 * registration; a destructor of the executable runs after the handler
 * registered in main. */
__attribute__((destructor)) static void after_main(void)
{
    if (main_passed && handler_ran) {
        puts("start-up check: exit handler and destructor ran");
        fflush(stdout);
    }
}

int main(int argc, char **argv, char **envp)
{
    int failed = 0;
    if (argc != 3 || strcmp(argv[1], "first argument") != 0 || strcmp(argv[2], "second") != 0 ||
        argv[3] != NULL) {
        fprintf(stderr, "arguments arrived wrong: argc %d\n", argc);
        failed = 1;
    }
    const char *value = getenv("PAM_STARTUP_CHECK");
    if (value == NULL || strcmp(value, "environment value") != 0) {
        fprintf(stderr, "the environment arrived wrong\n");
        failed = 1;
    }
    int in_envp = 0;
    for (char **entry = envp; *entry != NULL; ++entry) {
        in_envp |= strcmp(*entry, "PAM_STARTUP_CHECK=environment value") == 0;
    }
    if (!in_envp) {
        fprintf(stderr, "main's third argument lacks the environment\n");
        failed = 1;
    }
    if (!constructed) {
        fprintf(stderr, "the constructor did not run before main\n");
        failed = 1;
    }
    if (atexit(at_exit) != 0) {
        fprintf(stderr, "atexit refused the handler\n");
        failed = 1;
    }
    main_passed = !failed;
    return failed;
}
