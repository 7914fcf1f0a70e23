#pragma once

#include <memory>
#include <string_view>

namespace expr::functions {

// A module logger as the library uses it: a finished text per call, no
// return value, no exception expected. The default does nothing.
class Logger {
 public:
  virtual ~Logger() = default;
  virtual void warning(std::string_view /*text*/) const {}
  virtual void deprecated(std::string_view /*text*/) const {}
};

// Where module loggers come from. The binding installs a source that reads
// the Python module's `log` attribute at each call, so that a replacement
// made from Python takes effect at once.
class LoggerSource {
 public:
  virtual ~LoggerSource() = default;
  // `module` is the dotted name of the module that logs.
  virtual std::shared_ptr<const Logger> logger(std::string_view module) const = 0;
};

// Thread-safe; nullptr restores the silent default.
void install_logger_source(std::shared_ptr<const LoggerSource> source);
std::shared_ptr<const Logger> module_logger(std::string_view module);

// Dotted name of the module whose logger the casts use.
inline constexpr std::string_view kBaseModule = "quorvel.sdk.engines.expression.functions.base";

}  // namespace expr::functions
