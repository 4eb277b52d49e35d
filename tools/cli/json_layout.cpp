/*
 * Breaks the outer level of a JSON document into lines and writes everything below it inline
 * through one recursive function. A top-level object goes through JsonObjectWriter, whose flags
 * carry the comma and line-break state from one call to the next, so a document written piece by
 * piece comes out like one laid out whole. Calls follow the order of the text: elements between
 * beginArray and endArray, and end last.
 */
#include "json_layout.h"

#include <sstream>

namespace inkband::cli {
namespace {

// One value on one line.
void writeInline(std::ostringstream &out, const Json &value) {
    switch (value.type()) {
    case Json::value_t::object: {
        out << '{';
        const char *separator = "";
        for (const auto &[key, member] : value.items()) {
            out << separator << jsonString(key) << ": ";
            writeInline(out, member);
            separator = ", ";
        }
        out << '}';
        break;
    }
    case Json::value_t::array: {
        out << '[';
        const char *separator = "";
        for (const Json &element : value) {
            out << separator;
            writeInline(out, element);
            separator = ", ";
        }
        out << ']';
        break;
    }
    case Json::value_t::string: out << jsonString(value.get<std::string>()); break;
    // The stream's default precision gives the six digits: 0.123456789 comes out as 0.123457,
    // where dump() would write enough digits to restore the double.
    case Json::value_t::number_float: out << value.get<double>(); break;
    default: out << value.dump(); break;
    }
}

// An array with one element to a line, indented by `indent`; the closing
// bracket goes `indent - 2` in.
void writeLines(std::ostringstream &out, const Json &array, int indent) {
    out << '[';
    const char *separator = "";
    for (const Json &element : array) {
        out << separator << '\n' << std::string(static_cast<size_t>(indent), ' ');
        writeInline(out, element);
        separator = ",";
    }
    out << '\n' << std::string(static_cast<size_t>(indent - 2), ' ') << ']';
}

bool plain(const Json &value) { return !value.is_structured(); }

} // namespace

std::string jsonString(const std::string &text) {
    // The replace handler matters because dump() throws on invalid UTF-8 by default; the false
    // keeps non-ASCII characters as they are instead of escaping them.
    return Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
}

JsonObjectWriter::JsonObjectWriter(std::function<void(const std::string &)> out, bool scalarsShareLine)
    : out_(std::move(out)), scalarsShareLine_(scalarsShareLine) {
    out_("{");
}

void JsonObjectWriter::key(const std::string &name, bool plainValue) {
    // Only two plain neighbours share a line. With sharing on, plain a and b followed by an array
    // c put a and b on one line and c on the next. lastPlain_ starts false, so the first member
    // always opens a line.
    const bool sameLine = scalarsShareLine_ && lastPlain_ && plainValue;
    out_(std::string(first_ ? "" : ",") + (sameLine ? " " : "\n  ") + jsonString(name) + ": ");
    first_ = false;
    lastPlain_ = plainValue;
}

void JsonObjectWriter::member(const std::string &name, const Json &value) {
    if (value.is_array()) {
        beginArray(name);
        for (const Json &item : value) {
            element(item);
        }
        endArray();
        return;
    }
    key(name, plain(value));
    std::ostringstream text;
    writeInline(text, value);
    out_(text.str());
}

void JsonObjectWriter::beginArray(const std::string &name) {
    key(name, false);
    out_("[");
    // One flag serves every array, so it is set again here, and arrays opened this way cannot
    // nest; an array inside an element is written inline.
    firstElement_ = true;
}

void JsonObjectWriter::element(const Json &value) {
    out_(layoutElement(value, firstElement_));
    firstElement_ = false;
}

std::string layoutElement(const Json &value, bool first) {
    std::ostringstream text;
    text << (first ? "" : ",") << "\n    ";
    writeInline(text, value);
    return text.str();
}

void JsonObjectWriter::endArray() { out_("\n  ]"); }

void JsonObjectWriter::end() { out_("\n}\n"); }

std::string layoutJson(const Json &value, bool scalarsShareLine) {
    // Going through the writer keeps a single definition of the object layout for both ways of
    // writing it.
    if (value.is_object()) {
        std::string text;
        JsonObjectWriter writer([&](const std::string &piece) { text += piece; }, scalarsShareLine);
        for (const auto &[key, member] : value.items()) {
            writer.member(key, member);
        }
        writer.end();
        return text;
    }
    std::ostringstream out;
    if (value.is_array()) {
        writeLines(out, value, 2);
    } else {
        writeInline(out, value);
    }
    out << '\n';
    return out.str();
}

} // namespace inkband::cli
