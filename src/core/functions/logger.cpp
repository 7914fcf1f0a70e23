#include "functions/logger.hpp"

#include <atomic>

namespace expr::functions {

namespace {

class SilentSource final : public LoggerSource {
 public:
  std::shared_ptr<const Logger> logger(std::string_view) const override { return logger_; }

 private:
  std::shared_ptr<const Logger> logger_ = std::make_shared<const Logger>();
};

std::atomic<std::shared_ptr<const LoggerSource>>& source_slot() {
  static std::atomic<std::shared_ptr<const LoggerSource>> slot{std::make_shared<const SilentSource>()};
  return slot;
}

}  // namespace

void install_logger_source(std::shared_ptr<const LoggerSource> source) {
  if (!source) source = std::make_shared<const SilentSource>();
  source_slot().store(std::move(source));
}

std::shared_ptr<const Logger> module_logger(std::string_view module) {
  auto logger = source_slot().load()->logger(module);
  return logger ? logger : std::make_shared<const Logger>();
}

}  // namespace expr::functions
