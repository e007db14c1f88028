/* Closing start-up object of a shared library on Android. A library's
 * arrays need no end marker (the dynamic linker counts them from the
 * dynamic section), so it holds nothing; the compiler driver names the
 * file, so it exists. */
typedef int crtend_so_is_empty;
