/*
 * Streams JSON into a Text as the calls come, keeping only the nesting depth, whether each open
 * level is still empty, and whether a key awaits its value. Each value and key passes through
 * separate, which decides on the comma; the begin and end calls must pair up.
 */
#include "support/json_writer.h"

#include "support/utf8.h"

void JsonWriter::separate()
{
    // A value after its key takes no comma: in {"a":1,"b":2} the comma is written by the call for
    // "b", not by the one for 2.
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (!first_[depth_]) {
        out_.add(',');
    }
    first_[depth_] = false;
}

JsonWriter &JsonWriter::begin_object()
{
    separate();
    out_.add('{');
    first_[++depth_] = true;
    return *this;
}

JsonWriter &JsonWriter::end_object()
{
    --depth_;
    out_.add('}');
    return *this;
}

JsonWriter &JsonWriter::begin_array()
{
    separate();
    out_.add('[');
    first_[++depth_] = true;
    return *this;
}

JsonWriter &JsonWriter::end_array()
{
    --depth_;
    out_.add(']');
    return *this;
}

JsonWriter &JsonWriter::key(const char *name)
{
    // string places the comma before the key, so after_key_ may be set only afterwards.
    string(name);
    out_.add(':');
    after_key_ = true;
    return *this;
}

JsonWriter &JsonWriter::string(const char *value)
{
    separate();
    if (value == nullptr) {
        out_.add("null");
        return *this;
    }
    out_.add('"');
    const auto *s = reinterpret_cast<const unsigned char *>(value);
    size_t room = std::strlen(value);
    while (room > 0) {
        uint32_t c = 0;
        size_t length = utf8_sequence(s, room, c);
        if (length == 0) {
            // Not text: the replacement character, as an escape, so that it
            // stands apart from a U+FFFD the configuration really holds.
            out_.add("\\ufffd");
            ++replaced_;
            length = 1;
        } else if (c == '"' || c == '\\') {
            out_.add('\\').add(static_cast<char>(c));
        } else if (is_control_character(c)) {
            // Four digits are enough, since the highest code is_control_character accepts is
            // U+2069.
            out_.addf("\\u%04x", static_cast<unsigned>(c));
        } else {
            out_.add(reinterpret_cast<const char *>(s), length);
        }
        s += length;
        room -= length;
    }
    out_.add('"');
    return *this;
}

JsonWriter &JsonWriter::number(long value)
{
    separate();
    out_.addf("%ld", value);
    return *this;
}

JsonWriter &JsonWriter::boolean(bool value)
{
    separate();
    out_.add(value ? "true" : "false");
    return *this;
}

JsonWriter &JsonWriter::null()
{
    separate();
    out_.add("null");
    return *this;
}

JsonWriter &JsonWriter::raw(const Text &json)
{
    separate();
    out_.add(json.c_str(), json.size());
    return *this;
}
