// A small streaming JSON writer: commas and escapes are its business.
#ifndef PAMCHECK_JSON_WRITER_H
#define PAMCHECK_JSON_WRITER_H

#include "support/growable.h"

class JsonWriter {
public:
    explicit JsonWriter(Text &out) : out_(out) {}
    JsonWriter &begin_object();
    JsonWriter &end_object();
    JsonWriter &begin_array();
    JsonWriter &end_array();
    JsonWriter &key(const char *name);
    // Valid UTF-8 is written as itself (controls as \u escapes); each byte
    // that is not UTF-8 becomes U+FFFD, written as the escape \ufffd, and
    // is counted by replaced().
    JsonWriter &string(const char *value);  // null writes null
    JsonWriter &number(long value);
    JsonWriter &boolean(bool value);
    JsonWriter &null();
    // A value another writer made, written as it is (its replacements are
    // counted there).
    JsonWriter &raw(const Text &json);
    // key and value together
    JsonWriter &field(const char *name, const char *value) { return key(name).string(value); }
    JsonWriter &field(const char *name, long value) { return key(name).number(value); }
    JsonWriter &flag(const char *name, bool value) { return key(name).boolean(value); }

    // Bytes written as U+FFFD so far.
    long replaced() const { return replaced_; }

private:
    void separate();
    Text &out_;
    bool first_[64] = {true};
    int depth_ = 0;
    bool after_key_ = false;
    long replaced_ = 0;
};

#endif
