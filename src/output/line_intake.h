// Line intake and band tracking: the body of OutputProduceThree.
#pragma once

#include "core/job_context.h"
#include "encode/six_plane_split.h"

namespace inkband {

[[nodiscard]] ResultCode produceLine(OutputContext &context, const LineInput *line) noexcept;

// The intake of a line into the context, by plane layout: every output
// plane's planeLines entry (the line as the coder reads it) and its cur line
// state (extent and position).  The standard intake (layouts 1 to 3) reads
// the caller's lines where they lie; the six-plane split converts them into
// the scratch lines and records in `edits` the writes into the caller's
// lines that applyCallerEdits makes once the call is sure to succeed.
void standardIntake(OutputContext &context, const LineInput &line) noexcept;
void splitIntake(OutputContext &context, const LineInput &line, CallerEdits &edits) noexcept;

// Closing a band: completes the plane's current band block to bandHeight
// line records with empty-line records.
void closeBand(OutputContext &context, int plane) noexcept;

} // namespace inkband
