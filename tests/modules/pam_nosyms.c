/*
 * pam_nosyms: a shared object that loads but defines no symbol at all, so
 * every entry symbol is missing.
 */
typedef int pam_nosyms_nothing;
