#pragma once

namespace vt {

// The process-wide logging of both programs: the filter from SPDLOG_LEVEL, the console, and
// <data folder>/logs/vantorelle.log (rotated when over 5 MiB). Never fails: a log file
// that cannot be had leaves the console alone.
void setup_logging();

}  // namespace vt
