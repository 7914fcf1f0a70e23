/*
 * Declares a bootstrap source text and a table of named module sources, each marked as package or
 * plain module.
 */
#pragma once

#include <cstddef>

namespace expr::python {

struct EmbeddedModule {
  const char* name;
  const char* source;
  bool is_package;
};

extern const char* const kBootstrapSource;
extern const EmbeddedModule kEmbeddedModules[];
// The length of kEmbeddedModules, which its unsized extern declaration cannot give.
extern const std::size_t kEmbeddedModuleCount;

}  // namespace expr::python
