/*
 * Writes JSON into a text buffer as the calls come, remembering for each nesting level only
 * whether its first member is still to come. Every key and value passes through separate(), which
 * puts the comma, and a key makes the value after it skip that comma. Callers must pair each begin
 * with its end.
 */
#include "json_writer.h"

void JsonWriter::separate()
{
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
    // The flag is set after string(), whose own separate() would otherwise use it up and leave a
    // comma after the colon.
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
    for (const unsigned char *c = reinterpret_cast<const unsigned char *>(value); *c != '\0'; ++c) {
        if (*c == '"' || *c == '\\') {
            out_.add('\\').add(static_cast<char>(*c));
        } else if (*c < 0x20 || *c >= 0x7f) {
            out_.addf("\\u%04x", *c);
        } else {
            out_.add(static_cast<char>(*c));
        }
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
