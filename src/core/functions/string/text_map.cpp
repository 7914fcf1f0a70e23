#include "functions/string/text_map.hpp"

namespace expr::functions::strings {

void too_much_text() {
  throw Error(ErrorKind::Memory,
              "the texts to build would grow by more than " + std::to_string(kMaxBuiltText) +
                  " characters beyond their input");
}

}  // namespace expr::functions::strings
