#pragma once

#include "common/text.hpp"
#include "syntax/tree.hpp"

namespace expr::syntax {

// Parses one formula into its tree. Throws SyntaxError for a text outside the
// language, and a Recursion error for a tree deeper than kMaxTreeDepth.
//
// The language's rules reduce to an operator-precedence grammar once its
// ambiguities are resolved the way an LALR(1) parser that prefers shifting
// resolves them: conditionals, "or", "and" and comparison chains nest to the
// right, sums and terms to the left. The parser is a shunting-yard loop over
// explicit stacks, so no input depth reaches the C++ stack.
TreePtr parse(TextView formula);

}  // namespace expr::syntax
