/* The note that tells tools and loaders which Android API level a file was
 * built for: a .note.android.ident section of type 1, owner "Android",
 * whose descriptor starts with the API level as a 32-bit integer. The layout
 * is the one the NDK's start-up objects carry (level, then a 64-byte NDK
 * version and a 64-byte NDK build number); no NDK made these objects, so
 * both strings are left empty. The level is the compiler target's
 * (__ANDROID_API__, from aarch64-linux-android<level>). It must be a note
 * section (%note), not data: only SHT_NOTE sections are gathered into the
 * PT_NOTE segment that readers look at, so it is written in assembly. */
#ifndef PAM_ANDROID_IDENT_NOTE_H
#define PAM_ANDROID_IDENT_NOTE_H

#ifndef __ANDROID_API__
#error "the Android API level is unknown: compile for aarch64-linux-android<level>"
#endif

#define PAM_ANDROID_NOTE_TEXT(value) #value
#define PAM_ANDROID_NOTE_NUMBER(value) PAM_ANDROID_NOTE_TEXT(value)

__asm__(".pushsection .note.android.ident, \"a\", %note\n"
        ".balign 4\n"
        ".long 2f - 1f\n" /* size of the owner's name, its null included */
        ".long 3f - 2f\n" /* size of the descriptor */
        ".long 1\n"       /* the Android identity note */
        "1: .asciz \"Android\"\n"
        "2: .long " PAM_ANDROID_NOTE_NUMBER(__ANDROID_API__) "\n"
        ".fill 64, 1, 0\n" /* NDK version: none */
        ".fill 64, 1, 0\n" /* NDK build number: none */
        "3:\n"
        ".popsection\n");

#endif
