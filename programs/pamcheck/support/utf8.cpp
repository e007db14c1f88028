/*
 * Decodes UTF-8 strictly and classifies the decoded characters, so that the text and JSON writers
 * can escape what should not be output as it is. utf8_sequence reports a length of 0 for malformed
 * input and leaves code_point untouched; how far to skip is then the caller's choice.
 */
#include "support/utf8.h"

size_t utf8_sequence(const unsigned char *s, size_t room, uint32_t &code_point)
{
    if (room == 0) {
        return 0;
    }
    unsigned char lead = s[0];
    if (lead < 0x80) {
        code_point = lead;
        return 1;
    }
    size_t length = 0;
    uint32_t value = 0;
    uint32_t least = 0;  // the smallest value of this length: below it is overlong
    if ((lead & 0xe0) == 0xc0) {
        length = 2;
        value = lead & 0x1fu;
        least = 0x80;
    } else if ((lead & 0xf0) == 0xe0) {
        length = 3;
        value = lead & 0x0fu;
        least = 0x800;
    } else if ((lead & 0xf8) == 0xf0) {
        length = 4;
        value = lead & 0x07u;
        least = 0x10000;
    } else {
        return 0;
    }
    if (room < length) {
        return 0;
    }
    for (size_t i = 1; i < length; ++i) {
        if ((s[i] & 0xc0) != 0x80) {
            return 0;
        }
        // Each further byte adds six bits: c3 a9 starts as 3 and becomes 0xe9.
        value = (value << 6) | (s[i] & 0x3fu);
    }
    // Refuses overlong forms, values past the Unicode range and surrogates: c0 af would give 0x2f,
    // below the least 0x80, and ed a0 80 would give 0xd800.
    if (value < least || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff)) {
        return 0;
    }
    code_point = value;
    return length;
}

bool is_control_character(uint32_t c)
{
    // Besides the C0 and C1 controls and DEL, this takes in the bidirectional marks, embeddings
    // and isolates and the line and paragraph separators.
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x061c || c == 0x200e || c == 0x200f ||
           c == 0x2028 || c == 0x2029 || (c >= 0x202a && c <= 0x202e) ||
           (c >= 0x2066 && c <= 0x2069);
}

namespace {

// Both ends are included; the search below needs the ranges sorted and free of overlap.
struct Range {
    uint32_t first;
    uint32_t last;
};

// Default_Ignorable_Code_Point and General_Category=Cf together, in order.
constexpr Range kInvisible[] = {
    {0x00ad, 0x00ad},   {0x034f, 0x034f},   {0x0600, 0x0605},   {0x061c, 0x061c},
    {0x06dd, 0x06dd},   {0x070f, 0x070f},   {0x0890, 0x0891},   {0x08e2, 0x08e2},
    {0x115f, 0x1160},   {0x17b4, 0x17b5},   {0x180b, 0x180f},   {0x200b, 0x200f},
    {0x202a, 0x202e},   {0x2060, 0x206f},   {0x3164, 0x3164},   {0xfe00, 0xfe0f},
    {0xfeff, 0xfeff},   {0xffa0, 0xffa0},   {0xfff0, 0xfffb},   {0x110bd, 0x110bd},
    {0x110cd, 0x110cd}, {0x13430, 0x1343f}, {0x1bca0, 0x1bca3}, {0x1d173, 0x1d17a},
    {0xe0000, 0xe0fff},
};

}  // namespace

bool is_invisible_character(uint32_t c)
{
    // Binary search: text is shown character by character.
    size_t low = 0;
    size_t high = sizeof kInvisible / sizeof *kInvisible;
    // For U+200B the search tries entries 12, 6, 9 and 11, and the last one holds it.
    while (low < high) {
        const size_t middle = (low + high) / 2;
        if (c < kInvisible[middle].first) {
            high = middle;
        } else if (c > kInvisible[middle].last) {
            low = middle + 1;
        } else {
            return true;
        }
    }
    return false;
}
