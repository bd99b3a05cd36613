#include "lib/log/log_setup.hpp"

#include "lib/base/data_dir.hpp"
#include "lib/log/log_sinks.hpp"

namespace vt {

void setup_logging() {
  const auto file = data_dir() / "logs" / "vantorelle.log";
  log::install(log::filter_from_environment(), log::open_log_file(file),
               log::console_colour_from_environment());
}

}  // namespace vt
