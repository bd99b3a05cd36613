/*
 * Installs the process-wide logger from the environment's filter and colour choice, the chosen
 * console stream and a log file under the data folder.
 */
#include "lib/log/log_setup.hpp"

#include "lib/base/data_dir.hpp"
#include "lib/log/log_sinks.hpp"

#include <unistd.h>

namespace vt {

void setup_logging(ConsoleStream console) {
  const auto file = data_dir() / "logs" / "vantorelle.log";
  log::install(log::filter_from_environment(), log::open_log_file(file),
               log::console_colour_from_environment(),
               console == ConsoleStream::standard_error ? STDERR_FILENO : STDOUT_FILENO);
}

}  // namespace vt
