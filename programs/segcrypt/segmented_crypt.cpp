#include "segmented_crypt.h"

#include "pam_secure_zero.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <crypt.h>

namespace {

constexpr size_t kSegmentLength = 8;
constexpr size_t kMaxSegments = 16;
// Characters of the password that are read at all; at most 128 of them count.
constexpr size_t kWorkingLength = 130;
// A salt of this length is a one-segment result: only one segment counts.
constexpr size_t kOneSegmentResultLength = 13;
constexpr size_t kSaltLength = 2;
constexpr size_t kHashLength = 13;
constexpr size_t kHashTailLength = kHashLength - kSaltLength;

// Zeroes memory in a way the optimizer cannot drop before a free.
void wipe(void *p, size_t len)
{
    secure_zero(p, len);
}

// The crypt_r state holds the key schedule of the password: wiped before release.
struct CryptState {
    struct crypt_data *data = static_cast<struct crypt_data *>(std::calloc(1, sizeof *data));
    CryptState() = default;
    CryptState(const CryptState &) = delete;
    CryptState &operator=(const CryptState &) = delete;
    ~CryptState()
    {
        if (data != nullptr) {
            wipe(data, sizeof *data);
            std::free(data);
        }
    }
};

// The password's working copy, terminated after at most 130 characters.
struct WorkingCopy {
    char text[kWorkingLength + 1] = {};
    WorkingCopy() = default;
    WorkingCopy(const WorkingCopy &) = delete;
    WorkingCopy &operator=(const WorkingCopy &) = delete;
    ~WorkingCopy() { wipe(text, sizeof text); }
};

size_t segment_count(size_t length)
{
    const size_t count = length == 0 ? 1 : (length - 1) / kSegmentLength + 1;
    return count < kMaxSegments ? count : kMaxSegments;
}

// DES crypt of one segment (at most 8 characters) under the first two
// characters of `salt`; null when crypt refuses the salt or gives anything
// but a traditional 13-character hash beginning with that salt.
const char *hash_segment(CryptState &state, const char *segment, const char *salt)
{
    char key[kSegmentLength + 1] = {};
    std::memcpy(key, segment, strnlen(segment, kSegmentLength));
    const char setting[kSaltLength + 1] = {salt[0], salt[1], '\0'};
    const char *hash = crypt_r(key, setting, state.data);
    wipe(key, sizeof key);
    if (hash == nullptr || hash[0] == '*' || std::strlen(hash) != kHashLength ||
        std::strncmp(hash, setting, kSaltLength) != 0) {
        return nullptr;
    }
    return hash;
}

// Frees a result that will not be handed out and reports `error`.
char *fail(char *result, int error)
{
    wipe(result, SEGMENTED_CRYPT_RESULT_SIZE);
    std::free(result);
    errno = error;
    return nullptr;
}

}  // namespace

char *segmented_crypt(const char *password, const char *salt)
{
    if (password == nullptr || salt == nullptr || strnlen(salt, kSaltLength) < kSaltLength) {
        errno = EINVAL;
        return nullptr;
    }
    auto *result = static_cast<char *>(std::calloc(1, SEGMENTED_CRYPT_RESULT_SIZE));
    if (result == nullptr) {
        errno = ENOMEM;
        return nullptr;
    }
    WorkingCopy work;
    std::memcpy(work.text, password, strnlen(password, kWorkingLength));
    if (std::strlen(salt) == kOneSegmentResultLength) {
        work.text[kSegmentLength] = '\0';
    }
    CryptState state;
    if (state.data == nullptr) {
        return fail(result, ENOMEM);
    }

    const size_t segments = segment_count(std::strlen(work.text));
    const char *hash = hash_segment(state, work.text, salt);
    if (hash == nullptr) {
        return fail(result, EINVAL);
    }
    std::memcpy(result, hash, kHashLength);
    char *end = result + kHashLength;
    for (size_t i = 1; i < segments; ++i) {
        // Copied out: the next crypt_r call overwrites the previous hash.
        const char chained_salt[kSaltLength] = {hash[kSaltLength], hash[kSaltLength + 1]};
        hash = hash_segment(state, work.text + i * kSegmentLength, chained_salt);
        if (hash == nullptr) {
            return fail(result, EINVAL);
        }
        std::memcpy(end, hash + kSaltLength, kHashTailLength);
        end += kHashTailLength;
    }
    return result;
}
