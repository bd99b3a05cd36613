#pragma once

namespace vt {

// Where a program's console log goes: the window program's to standard output; the headless
// host's to standard error, since its standard output carries only its address line.
enum class ConsoleStream { standard_output, standard_error };

// The process-wide logging of both programs: the filter from SPDLOG_LEVEL, the console, and
// <data folder>/logs/vantorelle.log (rotated when over 5 MiB). Never fails: a log file
// that cannot be had leaves the console alone.
void setup_logging(ConsoleStream console = ConsoleStream::standard_output);

}  // namespace vt
