// JSON output of the tool: values are built as nlohmann::ordered_json (the
// members keep their order) and laid out for people and programs at once.
#pragma once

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

// A JSON string literal of `text` (bytes that are no UTF-8 become U+FFFD).
std::string jsonString(const std::string &text);

} // namespace inkband::cli
