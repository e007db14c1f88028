/* Start-up object of an executable on Android, in place of the NDK's
 * crtbegin_dynamic.o. The kernel leaves argc, argv, envp and the auxiliary
 * vector on the initial stack; the C library's start-up routine reads them
 * from there, so the entry point must hand it that stack pointer before any
 * frame is pushed. The dynamic linker runs the executable's pre-init and
 * init arrays itself; the C library runs the fini array at exit, from the
 * -1 marker below up to the null entry that crtend_android.c puts last.
 * Like the NDK's, it carries the API-level note. */
#include "android_ident_note.h"

typedef struct {
    void (**preinit_array)(void);
    void (**init_array)(void);
    void (**fini_array)(void);
} start_arrays;

extern __attribute__((noreturn)) void __libc_init(void *raw_arguments, void (*on_exit)(void),
                                                  int (*main_function)(int, char **, char **),
                                                  const start_arrays *arrays);
extern int main(int argc, char **argv, char **envp);
extern int __cxa_atexit(void (*function)(void *), void *argument, void *dso);

/* Zero in an executable: exit handlers registered through it belong to the
 * program and run at exit. */
__attribute__((visibility("hidden"))) void *__dso_handle = (void *)0;

/* The first entry of each array: the -1 marker the C library and the linker
 * skip. Link order puts this object first, so these come before the
 * program's own entries. */
__attribute__((section(".preinit_array"), used)) static void (*const preinit_marker)(void) =
    (void (*)(void))-1;
__attribute__((section(".init_array"), used)) static void (*const init_marker)(void) =
    (void (*)(void))-1;
__attribute__((section(".fini_array"), used)) static void (*const fini_marker)(void) =
    (void (*)(void))-1;

__attribute__((used, noreturn)) static void start_with_stack(void *raw_arguments)
{
    static const start_arrays arrays = {(void (**)(void)) & preinit_marker,
                                        (void (**)(void)) & init_marker,
                                        (void (**)(void)) & fini_marker};
    __libc_init(raw_arguments, (void (*)(void))0, main, &arrays);
}

/* No prologue may run before the stack pointer is taken: the entry point is
 * written in assembly. The frame and link registers are cleared so that a
 * backtrace ends here. */
__asm__(".text\n"
        ".global _start\n"
        ".type _start, %function\n"
        "_start:\n"
        "    mov x29, #0\n"
        "    mov x30, #0\n"
        "    mov x0, sp\n"
        "    b start_with_stack\n"
        ".size _start, . - _start\n");

__attribute__((visibility("hidden"))) int atexit(void (*function)(void))
{
    return __cxa_atexit((void (*)(void *))(void *)function, (void *)0, &__dso_handle);
}
