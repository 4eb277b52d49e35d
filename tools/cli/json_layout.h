// JSON output of the tool: values are built as nlohmann::ordered_json (the
// members keep their order) and laid out for people and programs at once.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

namespace inkband::cli {

using Json = nlohmann::ordered_json;

// `value` as JSON text ending in a newline.  A top-level array, and every
// array of a top-level object's member, has one element to a line; the
// members of a top-level object each get a line, or with
// `scalarsShareLine` a run of members with plain values shares one.
// Everything else stands on one line with ", " and ": " between items;
// numbers with a fraction have six significant digits.
std::string layoutJson(const Json &value, bool scalarsShareLine = false);

// A top-level object laid out as layoutJson() lays it out, written a member
// at a time, and an array member an element at a time: for documents too
// large to hold whole.  Each piece of text goes to `out` as it is made.
class JsonObjectWriter {
public:
    explicit JsonObjectWriter(std::function<void(const std::string &)> out, bool scalarsShareLine = false);
    void member(const std::string &key, const Json &value);
    void beginArray(const std::string &key);
    void element(const Json &value);
    void endArray();
    void end(); // the closing brace and the newline

private:
    void key(const std::string &name, bool plainValue);

    std::function<void(const std::string &)> out_;
    bool scalarsShareLine_;
    bool first_ = true;
    bool lastPlain_ = false;
    bool firstElement_ = true;
};

// One element of an array member of a top-level object, as layoutJson()
// lays it out: on a line of its own, after a comma unless it is the first.
std::string layoutElement(const Json &value, bool first);

// A JSON string literal of `text` (bytes that are no UTF-8 become U+FFFD).
std::string jsonString(const std::string &text);

} // namespace inkband::cli
