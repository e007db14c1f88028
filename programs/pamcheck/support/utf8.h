// Reading configuration text as UTF-8, for output that must show what a
// line holds: valid characters as themselves, everything else marked.
#ifndef PAMCHECK_UTF8_H
#define PAMCHECK_UTF8_H

#include <cstddef>
#include <cstdint>

// The length of the valid UTF-8 sequence starting at `s` (within `room`
// bytes), with its code point; 0 when the byte at `s` starts none
// (overlong forms, surrogates and values past U+10FFFF are not valid).
size_t utf8_sequence(const unsigned char *s, size_t room, uint32_t &code_point);

// Characters a terminal acts on or that break or reorder the text around
// them: C0 and C1 controls, DEL, the line and paragraph separators, and
// the bidirectional formatting characters.
bool is_control_character(uint32_t code_point);

// Characters that show as nothing, or change the look of a neighbour,
// while they change what the text is: Unicode's default-ignorable code
// points (zero-width spaces and joiners, the byte order mark, variation
// selectors, tags, fillers, invisible operators, soft hyphen) and the
// other format characters. "ro\u200bot" reads as "root" unless marked.
bool is_invisible_character(uint32_t code_point);

#endif
