/*
 * Throws the memory error reported when built texts would grow past `limit` characters beyond
 * their input.
 */
#include "functions/string/text_map.hpp"

namespace expr::functions::strings {

void too_much_text(std::int64_t limit) {
  throw Error(ErrorKind::Memory,
              "the texts to build would grow by more than " + std::to_string(limit) +
                  " characters beyond their input");
}

}  // namespace expr::functions::strings
