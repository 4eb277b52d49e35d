/*
 * Lays out JSON text by nesting depth. layoutJson handles the top level itself, gives arrays found
 * there or one level down to writeLines, and leaves the rest to writeInline, which recurses
 * without breaking lines. Keys and strings pass through jsonString at every depth, so escaping is
 * the same throughout.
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
    // The stream's default precision applies: 0.1234567 comes out as 0.123457, and 2.0 as 2.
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
    // An empty array still gets this line break, so its brackets stand on two lines.
    out << '\n' << std::string(static_cast<size_t>(indent - 2), ' ') << ']';
}

bool plain(const Json &value) { return !value.is_structured(); }

} // namespace

std::string jsonString(const std::string &text) {
    // The default error handler would throw on bytes that are not UTF-8; `replace` keeps output
    // going. Valid non-ASCII characters stay unescaped.
    return Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string layoutJson(const Json &value, bool scalarsShareLine) {
    std::ostringstream out;
    if (value.is_array()) {
        writeLines(out, value, 2);
    } else if (value.is_object()) {
        out << '{';
        bool first = true;
        bool lastPlain = false;
        for (const auto &[key, member] : value.items()) {
            // Both neighbours must be plain. With sharing on, members a: 1, b: 2, c: [3] put a and
            // b on one line and c on the next. lastPlain starts false, so the first member opens a
            // new line.
            const bool sameLine = scalarsShareLine && lastPlain && plain(member);
            out << (first ? "" : ",") << (sameLine ? " " : "\n  ") << jsonString(key) << ": ";
            if (member.is_array()) {
                writeLines(out, member, 4);
            } else {
                writeInline(out, member);
            }
            first = false;
            lastPlain = plain(member);
        }
        out << "\n}";
    } else {
        writeInline(out, value);
    }
    out << '\n';
    return out.str();
}

} // namespace inkband::cli
