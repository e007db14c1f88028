// The segmented crypt of a password: the password cut into 8-character
// segments, each hashed with the traditional DES crypt, the hashes joined.
#ifndef PROGRAMS_SEGCRYPT_SEGMENTED_CRYPT_H
#define PROGRAMS_SEGCRYPT_SEGMENTED_CRYPT_H

#include <cstddef>

// Size of the result buffer: 16 segments (13 + 15 * 11 characters) and a zero.
constexpr size_t SEGMENTED_CRYPT_RESULT_SIZE = 179;

// Returns a newly allocated, zero-terminated result of 13 + 11 * (segments - 1)
// characters (the caller frees it), or null with errno set:
//   EINVAL  password or salt is null, the salt has fewer than 2 characters,
//           or DES crypt refuses the salt;
//   ENOMEM  memory ran out.
// Only the first 128 characters of the password count; with a salt of exactly
// 13 characters (a one-segment result) only the first 8 do. Segment 0 is
// hashed with the salt argument; every further segment with, as its salt, the
// two characters following the salt in the previous segment's hash, and
// contributes the 11 characters after the salt of its own hash.
char *segmented_crypt(const char *password, const char *salt);

#endif
