/* Link-time stand-in for the start-up object of an executable on Android:
 * the entry point hands main to the C library's start-up routine. It
 * references what the device's one does; it is not for running. */
typedef struct {
    void (**preinit_array)(void);
    void (**init_array)(void);
    void (**fini_array)(void);
} start_arrays;

extern void __libc_init(void *raw_arguments, void (*on_exit)(void),
                        int (*main_function)(int, char **, char **), const start_arrays *arrays);
extern int main(int argc, char **argv, char **envp);
extern int __cxa_atexit(void (*function)(void *), void *argument, void *dso);

__attribute__((visibility("hidden"))) void *__dso_handle = (void *)0;

static const start_arrays no_arrays = {(void (**)(void))0, (void (**)(void))0, (void (**)(void))0};

__attribute__((used)) void _start(void)
{
    __libc_init(__builtin_frame_address(0), (void (*)(void))0, main, &no_arrays);
}

__attribute__((visibility("hidden"))) int atexit(void (*function)(void))
{
    return __cxa_atexit((void (*)(void *))(void *)function, (void *)0, &__dso_handle);
}
