/*
 * Hands out module loggers from whichever source is installed in the hook, with SilentSource as
 * the hook's fallback type; callers never receive a null logger.
 */
#include "functions/logger.hpp"

#include "functions/host_hook.hpp"

namespace expr::functions {

namespace {

class SilentSource final : public LoggerSource {
 public:
  std::shared_ptr<const Logger> logger(std::string_view) const override { return logger_; }

 private:
  // One shared do-nothing logger answers every module name.
  std::shared_ptr<const Logger> logger_ = std::make_shared<const Logger>();
};

using Hook = HostHook<LoggerSource, SilentSource>;

}  // namespace

void install_logger_source(std::shared_ptr<const LoggerSource> source) { Hook::install(std::move(source)); }

std::shared_ptr<const Logger> module_logger(std::string_view module) {
  auto logger = Hook::current()->logger(module);
  // A source may answer null; a fresh default Logger, whose methods do nothing, stands in.
  return logger ? logger : std::make_shared<const Logger>();
}

}  // namespace expr::functions
