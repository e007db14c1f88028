/* Start-up object of a shared library on Android, in place of the NDK's
 * crtbegin_so.o: it defines and references what the platform's one does,
 * so a library linked with it has the same needs and runs the same way,
 * and it carries the API-level note as the NDK's does. */
#include "android_ident_note.h"

extern int __cxa_atexit(void (*function)(void *), void *argument, void *dso);
extern void __cxa_finalize(void *dso);

__attribute__((visibility("hidden"))) void *__dso_handle = &__dso_handle;

/* Exit handlers registered by this library run when it is unloaded. */
static void on_unload(void)
{
    __cxa_finalize(&__dso_handle);
}
__attribute__((section(".fini_array"), used)) static void (*const unload_hook)(void) = on_unload;

__attribute__((visibility("hidden"))) int atexit(void (*function)(void))
{
    return __cxa_atexit((void (*)(void *))(void *)function, (void *)0, &__dso_handle);
}
