// The verbs of the `inkband` tool.  Each takes the arguments after its name
// (parsed as on the tool's command line, command_line.h), writes results to
// standard output or files and messages to standard error, and returns the
// exit status or throws UsageError (2) or Failure (1).
#pragma once

#include <string>
#include <vector>

#include "cli_support.h"
#include "configs.h"
#include "inkband/stream_decoder.hpp"

namespace inkband::cli {

using Args = std::vector<std::string>;

// The whole command line (the arguments after the program's name): the verb
// run, help or the version printed (0), usage errors on standard error with
// the "Try" line (2), other failures (1).
int runTool(const Args &args);

int runConfigs(const Args &args);
int runEncode(const Args &args);
int runInspect(const Args &args);
int runRender(const Args &args);
int runStats(const Args &args);
int runDemo(const Args &args);
int runReport(const Args &args);

// Shared by the verbs.
std::string jsonString(const std::string &text);
// "offset 26 (0x1a)"
std::string offsetText(size_t offset);
// The stream of FILE ("-" for standard input) decoded; a fault becomes a
// Failure with its offset, unless the caller keeps the partial result.
decode::DecodeResult decodeFile(const std::string &path, const decode::DecodeOptions &options, Bytes *bytes = nullptr);
std::string faultText(const std::string &path, const decode::DecodeResult &result);

} // namespace inkband::cli
