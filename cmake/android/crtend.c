/* Link-time stand-in for the closing start-up object on Android; the
 * device's one only ends the constructor arrays, which a link check does
 * not need. Kept so the compiler driver finds the file it names. */
typedef int crtend_is_empty;
