#include "cli_support.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>

namespace inkband::cli {

Bytes readInput(const std::string &path) {
    if (path == "-") {
        Bytes bytes;
        char buffer[65536];
        size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) {
            bytes.insert(bytes.end(), buffer, buffer + got);
        }
        if (std::ferror(stdin)) {
            throw Failure("cannot read standard input");
        }
        return bytes;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw Failure("cannot open " + path + ": " + std::strerror(errno));
    }
    Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        throw Failure("cannot read " + path);
    }
    return bytes;
}

void writeOutput(const std::string &path, const Bytes &bytes) {
    if (path == "-") {
        if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() || std::fflush(stdout) != 0) {
            throw Failure("cannot write standard output");
        }
        return;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
        throw Failure("cannot create " + path + ": " + std::strerror(errno));
    }
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
        throw Failure("cannot write " + path);
    }
}

void writeOutput(const std::string &path, const std::string &text) {
    writeOutput(path, Bytes(text.begin(), text.end()));
}

Arguments::Option &Arguments::option(std::vector<std::string> names, bool takesValue) {
    owned_.push_back(std::make_unique<Option>());
    owned_.back()->names = std::move(names);
    owned_.back()->takesValue = takesValue;
    options_.push_back(owned_.back().get());
    return *owned_.back();
}

void Arguments::parse() {
    bool onlyOperands = false;
    for (size_t i = 0; i < args_.size(); ++i) {
        const std::string &arg = args_[i];
        if (onlyOperands || arg == "-" || arg.empty() || arg[0] != '-') {
            operands_.push_back(arg);
            continue;
        }
        if (arg == "--") {
            onlyOperands = true;
            continue;
        }
        std::string name = arg;
        std::string value;
        bool inlineValue = false;
        if (const size_t eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            inlineValue = true;
        }
        Option *found = nullptr;
        for (Option *candidate : options_) {
            for (const std::string &known : candidate->names) {
                if (known == name) {
                    found = candidate;
                }
            }
        }
        if (found == nullptr) {
            throw UsageError("unknown option " + name);
        }
        if (found->takesValue) {
            if (!inlineValue) {
                if (i + 1 >= args_.size()) {
                    throw UsageError("option " + name + " needs a value");
                }
                value = args_[++i];
            }
            found->value = value;
        } else if (inlineValue) {
            throw UsageError("option " + name + " takes no value");
        }
        found->seen = true;
    }
}

long parseInteger(const std::string &text, long low, long high, const std::string &what) {
    errno = 0;
    char *end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0 || value < low || value > high) {
        throw UsageError(what + " must be a whole number from " + std::to_string(low) + " to " +
                         std::to_string(high) + ", not '" + text + "'");
    }
    return value;
}

bool standardErrorIsTerminal() { return isatty(STDERR_FILENO) != 0; }

} // namespace inkband::cli
