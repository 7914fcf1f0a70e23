/*
 * Binds call arguments to a Signature the way Python does, using Python's error texts. The
 * constructor counts the required parameters. validate rejects empty or duplicate names and any
 * required parameter after a defaulted one, so the required parameters always form a prefix.
 * bind_positional serves formula calls, which are positional only. bind_arguments merges
 * positional and keyword arguments into slots, fills the rest from defaults, and collects any
 * surplus for *args and **kwargs. check_arguments produces the vectorize wrappers' own count
 * messages.
 */
#include "functions/signature.hpp"

#include <set>

#include "common/error.hpp"

namespace expr::functions {

namespace {

[[noreturn]] void type_error(std::string message) { throw Error(ErrorKind::Type, std::move(message)); }

std::string quoted_list(const std::vector<std::string>& names) {
  // Python's "'a'", "'a' and 'b'", "'a', 'b', and 'c'".
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Examples: {a} gives "'a'"; {a, b} gives "'a' and 'b'"; {a, b, c} gives "'a', 'b', and 'c'".
    if (i > 0) out += names.size() == 2 ? " and " : (i + 1 == names.size() ? ", and " : ", ");
    out += "'" + names[i] + "'";
  }
  return out;
}

[[noreturn]] void missing(const Signature& s, const std::vector<std::string>& names) {
  std::size_t k = names.size();
  // Example: k == 2 with x and y missing gives "f() missing 2 required positional arguments: 'x'
  // and 'y'".
  type_error(s.name() + "() missing " + std::to_string(k) + " required positional argument" +
             (k == 1 ? "" : "s") + ": " + quoted_list(names));
}

[[noreturn]] void too_many_positional(const Signature& s, std::size_t given) {
  std::size_t count = s.parameters().size();
  // Example: a signature with x, y, z and a defaulted w, given 5, reports "takes from 3 to 4
  // positional arguments but 5 were given". With no defaults and one parameter, the text stays
  // singular.
  std::size_t defaults = count - s.required_count();
  std::string takes = defaults > 0 ? "from " + std::to_string(s.required_count()) + " to " + std::to_string(count)
                                   : std::to_string(count);
  bool plural = defaults > 0 || count != 1;
  type_error(s.name() + "() takes " + takes + " positional argument" + (plural ? "s" : "") + " but " +
             std::to_string(given) + (given == 1 ? " was" : " were") + " given");
}

}  // namespace

Signature::Signature(std::string name, std::vector<Parameter> parameters, std::string variadic,
                     std::string variadic_keywords)
    : name_(std::move(name)),
      parameters_(std::move(parameters)),
      variadic_(std::move(variadic)),
      variadic_keywords_(std::move(variadic_keywords)) {
  for (const auto& p : parameters_)
    if (!p.default_value) ++required_;
}

void Signature::validate() const {
  std::set<std::string> seen;
  bool defaulted = false;
  // Parameters, *args and **kwargs share one set, so a variadic name may not repeat a parameter
  // name.
  auto check_name = [&](const std::string& n) {
    if (n.empty()) throw Error(ErrorKind::Value, name_ + ": a parameter has no name");
    if (!seen.insert(n).second)
      throw Error(ErrorKind::Value, name_ + ": duplicate argument '" + n + "' in function definition");
  };
  for (const auto& p : parameters_) {
    check_name(p.name);
    if (p.default_value) {
      defaulted = true;
    } else if (defaulted) {
      throw Error(ErrorKind::Value, name_ + ": parameter '" + p.name +
                                        "' without a default follows parameter with a default");
    }
  }
  if (!variadic_.empty()) check_name(variadic_);
  if (!variadic_keywords_.empty()) check_name(variadic_keywords_);
}

Arguments bind_positional(const Signature& s, std::span<const Value> positional) {
  std::size_t count = s.parameters().size();
  // As in Python, too many arguments is reported before missing ones.
  if (positional.size() > count && !s.has_variadic()) too_many_positional(s, positional.size());
  // Because the required parameters form a prefix, every required parameter lies at an index below
  // required_count. Fewer positionals than that means exactly the names from positional.size()
  // onward that have no default are missing.
  if (positional.size() < s.required_count()) {
    std::vector<std::string> names;
    for (std::size_t i = positional.size(); i < count; ++i)
      if (!s.parameters()[i].default_value) names.push_back(s.parameters()[i].name);
    missing(s, names);
  }
  // Surplus positionals form the rest span. The rest span is non-empty only for variadic
  // signatures, since any other surplus has already thrown.
  std::size_t named = std::min(count, positional.size());
  return Arguments(s, positional.first(named), positional.subspan(named));
}

BoundCall bind_arguments(const Signature& s, std::span<const Value> positional, std::span<const Keyword> keywords) {
  auto params = s.parameters();
  std::size_t count = params.size();
  std::vector<std::optional<Value>> slots(count);
  BoundCall call;
  std::size_t named = std::min(count, positional.size());
  for (std::size_t i = 0; i < named; ++i) slots[i] = positional[i];
  // Extra positionals are kept for *args only; otherwise they are counted as an error below.
  if (s.has_variadic()) call.rest.assign(positional.begin() + static_cast<std::ptrdiff_t>(named), positional.end());
  // Python looks at the keywords before it counts the positional arguments.
  for (const auto& k : keywords) {
    std::size_t i = 0;
    while (i < count && params[i].name != k.name) ++i;
    if (i == count) {
      if (!s.has_variadic_keywords()) type_error(s.name() + "() got an unexpected keyword argument '" + k.name + "'");
      call.keywords.push_back(k);
    } else if (slots[i]) {
      type_error(s.name() + "() got multiple values for argument '" + k.name + "'");
    } else {
      slots[i] = k.value;
    }
  }
  // This check runs after the keyword pass, so an unexpected or duplicate keyword is reported
  // before the count.
  if (positional.size() > count && !s.has_variadic()) too_many_positional(s, positional.size());
  std::vector<std::string> absent;
  for (std::size_t i = 0; i < count; ++i)
    if (!slots[i] && !params[i].default_value) absent.push_back(params[i].name);
  if (!absent.empty()) missing(s, absent);
  call.named.reserve(count);
  // Unfilled slots take the parameter's default. Every unfilled slot has a default, or the missing
  // check above would have thrown.
  for (std::size_t i = 0; i < count; ++i) call.named.push_back(slots[i] ? *slots[i] : *params[i].default_value);
  return call;
}

// Example: one required and one optional parameter, no variadics, given 3 arguments, yields "f
// takes 2 arguments but 3 was given." Keywords count toward the number received.
void check_arguments(const Signature& s, std::size_t positional, std::span<const Keyword> keywords) {
  std::size_t received = positional + keywords.size();
  std::size_t required = s.required_count();
  std::size_t optional = s.parameters().size() - required;
  bool has_args = s.has_variadic(), has_kwargs = s.has_variadic_keywords();
  auto count_message = [&](std::size_t given) {
    return s.name() + " takes " + std::to_string(required + optional) + " arguments but " +
           std::to_string(given) + " was given.";
  };
  if (!has_args && !has_kwargs) {
    if (received < required || received > required + optional) type_error(count_message(received));
  } else if (has_args && !has_kwargs) {
    // With *args but no **kwargs, any keyword fails, and only too few arguments is counted.
    if (!keywords.empty()) type_error(s.name() + " got an unexpected keyword argument.");
    if (received < required) type_error(count_message(received));
  } else if (!has_args && has_kwargs) {
    // Any positional argument fails, and the value always is one: a function
    // of this shape cannot be vectorized. The count reported is the positional one.
    if (received < required || positional > 0) type_error(count_message(positional));
  } else if (received < required) {
    type_error(count_message(received));
  }
}

}  // namespace expr::functions
