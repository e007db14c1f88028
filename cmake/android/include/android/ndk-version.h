/* libc++'s headers read the NDK's version from this file, which only the
 * NDK ships; this build uses no NDK and needs none of the old-NDK fallbacks. */
#define __NDK_MAJOR__ 25
#define __NDK_MINOR__ 0
