/* Closing start-up object of an executable on Android: the null entry that
 * ends each of the executable's pre-init, init and fini arrays (the C
 * library walks the fini array up to it). Link order puts it last. */
__attribute__((section(".preinit_array"), used)) static void (*const preinit_end)(void) = 0;
__attribute__((section(".init_array"), used)) static void (*const init_end)(void) = 0;
__attribute__((section(".fini_array"), used)) static void (*const fini_end)(void) = 0;
