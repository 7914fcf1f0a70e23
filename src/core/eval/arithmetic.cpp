// + - * and the signs: Python's semantics for host values, numpy's for numpy
// scalars and arrays, object arrays element by element with Python's rules.
// int64 and uint64 results never wrap: where numpy would wrap, OverflowError.
#include "common/error.hpp"
#include "eval/elementwise.hpp"
#include "eval/host_objects.hpp"
#include "eval/host_ops.hpp"
#include "eval/operators.hpp"
#include "host/external.hpp"
#include "common/host_lock.hpp"
#include "value/built.hpp"
#include "value/checked.hpp"
#include "value/host_objects.hpp"
#include "value/host_text.hpp"

namespace expr::eval {

using value::Kind;

namespace {

const char* ufunc_name(BinOp op) {
  switch (op) {
    case BinOp::Add:
      return "add";
    case BinOp::Sub:
      return "subtract";
    default:
      return "multiply";
  }
}

Value arith(BinOp op, const Value& a, const Value& b);

// One operand of + over host texts: a column of them with none missing, or a host str.
struct TextOperand {
  std::shared_ptr<const value::HostTexts> host;
  std::shared_ptr<const value::HostObjects> objects;  // read a block at a time instead
  const Array* array = nullptr;
  std::optional<value::HostText> one;

  static std::optional<TextOperand> of(const Value& v, value::HostTextsBuilder& built) {
    TextOperand o;
    if (v.is(Kind::Str)) {
      o.one = built.kept(v.as_text());
      return o;
    }
    if (!v.is_array() || v.as_array().dtype() != DType::Object || v.as_array().ndim() != 1) return std::nullopt;
    o.array = &v.as_array();
    o.objects = value::objects_in_order(*o.array);
    if (o.objects) return o;
    o.host = o.array->buffer()->host_texts(value::Buffer::Missing::Refused);
    if (!o.host) return std::nullopt;
    return o;
  }

  // The records of elements [first, first + n) at out; false where one is
  // missing or no text.
  bool read(std::int64_t first, std::size_t n, value::HostText* out) const {
    if (one) {
      std::fill(out, out + n, *one);
      return true;
    }
    if (objects) {
      if (!value::host_objects_hooks().read_block(*objects, static_cast<std::size_t>(array->offset() + first), n, out))
        return false;
      return std::none_of(out, out + n, [](const value::HostText& t) { return t.missing(); });
    }
    const value::Positions position(*array);
    for (std::size_t k = 0; k < n; ++k) out[k] = host->texts[static_cast<std::size_t>(position(first + static_cast<std::int64_t>(k)))];
    return true;
  }
};

// x + y where x and y are columns of host texts of one length, or one of
// them a host str: Python's str + per element, the joined texts kept as
// host texts rather than a value each. nullopt for anything else (a missing
// element among them takes the loop over values, which raises Python's error).
// A caller's column is read a block at a time under the host's lock; texts
// read already are joined with the lock given up.
std::optional<Value> add_host_texts(const Value& left, const Value& right) {
  const Value* column = left.is_array() ? &left : &right;
  if (!column->is_array() || column->as_array().ndim() != 1) return std::nullopt;
  const std::int64_t n = column->as_array().length();
  if (left.is_array() && right.is_array() && left.as_array().shape() != right.as_array().shape()) return std::nullopt;
  value::HostTextsBuilder built(static_cast<std::size_t>(n));
  const std::optional<TextOperand> a = TextOperand::of(left, built), b = TextOperand::of(right, built);
  if (!a || !b) return std::nullopt;
  const std::size_t block = std::min<std::size_t>(value::kHostTextBlock, static_cast<std::size_t>(n));
  std::vector<value::HostText> xs(block), ys(block);
  auto each_block = [&](auto&& join) {
    for (std::int64_t at = 0; at < n; at += static_cast<std::int64_t>(block)) {
      const auto count = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(block), n - at));
      if (!a->read(at, count, xs.data()) || !b->read(at, count, ys.data())) return false;
      join(count);
    }
    return true;
  };
  if (a->objects || b->objects) {
    // A caller's column: the joined texts are made as host texts at once,
    // as the host's own + makes them, with no copy of them kept here.
    value::MadeObjects made(static_cast<std::size_t>(n));
    const auto& hooks = value::host_objects_hooks();
    std::vector<char32_t> bits(block);
    const bool joined = each_block([&](std::size_t count) {
      std::int64_t bytes = 0;
      for (std::size_t k = 0; k < count; ++k) {
        bits[k] = value::host_text_bits(xs[k]) | value::host_text_bits(ys[k]);
        if (bits[k] > kMaxCodePoint) [[unlikely]] {
          value::check_code_points(xs[k]);
          value::check_code_points(ys[k]);
        }
        bytes += host::text_object(xs[k].size() + ys[k].size(), bits[k]);
      }
      hooks.join(xs.data(), ys.data(), bits.data(), count, made.room(count, bytes));
      made.made(count);
    });
    if (!joined) return std::nullopt;
    return Value::array(made.finish(column->as_array().shape()));
  }
  {
    const HostUnlocked unlock(n);
    if (!each_block([&](std::size_t count) {
          for (std::size_t k = 0; k < count; ++k) built.join(xs[k], ys[k]);
        }))
      return std::nullopt;
  }
  return Value::array(Array::of_host_texts(built.finish(), column->as_array().shape()));
}

Value numpy_arith(BinOp op, const Value& left, const Value& right) {
  Operand a = operand_of(left), b = operand_of(right);
  if (op == BinOp::Add && (a.type.dtype == DType::Object || b.type.dtype == DType::Object))
    if (std::optional<Value> joined = add_host_texts(left, right)) return *std::move(joined);
  if (a.type.dtype == DType::Object || b.type.dtype == DType::Object) {
    return object_loop(a, b, [op](const Value& x, const Value& y) { return arith(op, x, y); });
  }
  bool ta = a.type.dtype == DType::Str, tb = b.type.dtype == DType::Str;
  if (ta || tb) {
    if (op == BinOp::Add && ta && tb) {
      const ElementType joined = ElementType::str(a.type.width + b.type.width);
      Shape shape = result_shape(a, b, joined);
      Shape ls = loop_shape(shape);
      TextView x(a, ls), y(b, ls);
      Array out = Array::zeros(joined, ls);
      for (std::int64_t k = 0, n = ls.size(); k < n; ++k) out.set_item(k, Value::str(Text(x.at(k)).append(y.at(k))));
      return finish(std::move(out), shape);
    }
    if (op == BinOp::Mul && ((ta ? b : a).type.dtype == DType::Int64 || (ta ? b : a).type.dtype == DType::UInt64))
      throw Error(ErrorKind::Type,
                  "The 'out' kwarg is necessary when using the string multiply ufunc directly. Use numpy.strings.multiply "
                  "to multiply strings without specifying 'out'.");
    throw_no_loop_dtypes(ufunc_name(op), a, b);
  }
  ElementType t = *common_type(a, b);
  // numpy picks the loop before it broadcasts: a refused loop wins over a
  // shape mismatch.
  if (t.dtype == DType::Bool && op == BinOp::Sub)
    throw Error(ErrorKind::Type,
                "numpy boolean subtract, the `-` operator, is not supported, use the bitwise_xor, the `^` operator, "
                "or the logical_xor function instead.");
  Shape shape = result_shape(a, b, t);
  Shape ls = loop_shape(shape);
  Array out = Array::empty(t, ls);
  switch (t.dtype) {
    case DType::Bool: {
      // numpy's boolean add is logical or, multiply logical and.
      Typed<std::uint8_t> x(a, ls), y(b, ls);
      auto* po = out.mutable_data<std::uint8_t>();
      if (op == BinOp::Add)
        run_binary(ls, x.strided(), y.strided(), po,
                   [](std::uint8_t p, std::uint8_t q) -> std::uint8_t { return value::truth_of(p | q); });
      else
        run_binary(ls, x.strided(), y.strided(), po, [](std::uint8_t p, std::uint8_t q) -> std::uint8_t {
          return value::truth_of(p) & value::truth_of(q);
        });
      break;
    }
    case DType::Int64: {
      Typed<std::int64_t> x(a, ls), y(b, ls);
      auto* po = out.mutable_data<std::int64_t>();
      auto wrap_add = [](auto p, auto q) { return wrapping_add(p, q); };
      auto wrap_sub = [](auto p, auto q) { return wrapping_sub(p, q); };
      // Wrapping loops that only note an overflow (operands and result of
      // different signs); on one, the checked loop runs again and raises at
      // the first offending element.
      bool bad = false;
      switch (op) {
        case BinOp::Add:
          if (run_binary_overflow(ls, x.strided(), y.strided(), po, wrap_add,
                                  [](auto p, auto q, auto r) { return (p ^ r) & (q ^ r); }))
            run_binary(ls, x.strided(), y.strided(), po, value::checked_add);
          break;
        case BinOp::Sub:
          if (run_binary_overflow(ls, x.strided(), y.strided(), po, wrap_sub,
                                  [](auto p, auto q, auto r) { return (p ^ q) & (p ^ r); }))
            run_binary(ls, x.strided(), y.strided(), po, value::checked_sub);
          break;
        default:
          run_binary(ls, x.strided(), y.strided(), po, [&bad](std::int64_t p, std::int64_t q) {
            std::int64_t r;
            bad |= __builtin_mul_overflow(p, q, &r);
            return r;
          });
          if (bad) run_binary(ls, x.strided(), y.strided(), po, value::checked_mul);
          break;
      }
      break;
    }
    case DType::UInt64: {
      Typed<std::uint64_t> x(a, ls), y(b, ls);
      auto* po = out.mutable_data<std::uint64_t>();
      bool bad = false;
      auto note = [&bad](auto f) {
        return [&bad, f](std::uint64_t p, std::uint64_t q) {
          std::uint64_t r;
          bad |= f(p, q, &r);
          return r;
        };
      };
      // As for int64: a wrapping loop notes an overflow, the checked loop
      // then raises at the first offending element.
      switch (op) {
        case BinOp::Add:
          run_binary(ls, x.strided(), y.strided(), po,
                     note([](std::uint64_t p, std::uint64_t q, std::uint64_t* r) { return __builtin_add_overflow(p, q, r); }));
          if (bad) run_binary(ls, x.strided(), y.strided(), po, value::checked_add_u64);
          break;
        case BinOp::Sub:
          run_binary(ls, x.strided(), y.strided(), po,
                     note([](std::uint64_t p, std::uint64_t q, std::uint64_t* r) { return __builtin_sub_overflow(p, q, r); }));
          if (bad) run_binary(ls, x.strided(), y.strided(), po, value::checked_sub_u64);
          break;
        default:
          run_binary(ls, x.strided(), y.strided(), po,
                     note([](std::uint64_t p, std::uint64_t q, std::uint64_t* r) { return __builtin_mul_overflow(p, q, r); }));
          if (bad) run_binary(ls, x.strided(), y.strided(), po, value::checked_mul_u64);
          break;
      }
      break;
    }
    default: {
      Typed<double> x(a, ls), y(b, ls);
      auto* po = out.mutable_data<double>();
      switch (op) {
        case BinOp::Add:
          run_binary(ls, x.strided(), y.strided(), po, [](double p, double q) { return p + q; });
          break;
        case BinOp::Sub:
          run_binary(ls, x.strided(), y.strided(), po, [](double p, double q) { return p - q; });
          break;
        default:
          run_binary(ls, x.strided(), y.strided(), po, [](double p, double q) { return p * q; });
          break;
      }
      break;
    }
  }
  return finish(std::move(out), shape);
}

// Who answers a + b when neither is an array but a numpy number meets text:
// the str type handles "str + x" and sequence repetition before numpy does.
bool host_answers_text(BinOp op, const Value& a, const Value& b) {
  if (op == BinOp::Mul) return !(a.is(Kind::NpStr) || b.is(Kind::NpStr));
  return op == BinOp::Add && a.is_text();
}

Value arith(BinOp op, const Value& a, const Value& b) {
  if (Value out; plain_arith(op, a, b, out)) return out;
  // An array reads a list or a tuple facing it as an array; without one,
  // Python answers for a host object (numpy scalars leave repetition to it).
  if (a.is_array() || b.is_array()) return numpy_arith(op, numpy_operand(a), numpy_operand(b));
  if (auto answer = host_object_operate(host_operator(op), a, b)) return *std::move(answer);
  bool na = is_numpy_number(a), nb = is_numpy_number(b);
  if (!na && !nb) return host_arith(op, a, b);
  if ((a.is_text() || b.is_text()) && host_answers_text(op, a, b)) return host_arith(op, a, b);
  return numpy_arith(op, a, b);
}

// - or + over a numeric array: `neg` negates one element (checked for integers).
template <class T, class Neg>
Value sign_loop(const Operand& a, bool negate, const Shape& ls, const Shape& shape, Neg neg) {
  Typed<T> x(a, ls);
  Array out = Array::empty(a.type, ls);
  if (negate)
    run_unary(ls, x.strided(), out.mutable_data<T>(), neg);
  else
    run_unary(ls, x.strided(), out.mutable_data<T>(), [](T p) { return p; });
  return finish(std::move(out), shape);
}

Value numpy_unary(bool negate, const Value& v) {
  Operand a = operand_of(v);
  const char* ufunc = negate ? "negative" : "positive";
  Shape shape = a.shape;
  Shape ls = loop_shape(shape);
  switch (a.type.dtype) {
    case DType::Object: {
      const Array& src = v.as_array();
      Array out = Array::zeros(ElementType::object(), shape);
      for (std::int64_t k = 0, n = shape.size(); k < n; ++k) {
        Value e = src.data<Value>()[src.position(k)];
        out.mutable_data<Value>()[k] = negate ? negative(e) : positive(e);
      }
      return Value::array(std::move(out));
    }
    case DType::Str:
      throw_no_loop_unary(ufunc, a);
    case DType::Bool:
      if (negate)
        throw Error(ErrorKind::Type,
                    "The numpy boolean negative, the `-` operator, is not supported, use the `~` operator or the "
                    "logical_not function instead.");
      throw_no_loop_unary(ufunc, a);
    case DType::Int64:
      return sign_loop<std::int64_t>(a, negate, ls, shape, value::checked_neg);
    case DType::UInt64:
      return sign_loop<std::uint64_t>(a, negate, ls, shape, value::checked_neg_u64);
    case DType::Float64:
      return sign_loop<double>(a, negate, ls, shape, [](double p) { return -p; });
  }
  return v;
}

}  // namespace

Value add(const Value& left, const Value& right) { return arith(BinOp::Add, left, right); }
Value subtract(const Value& left, const Value& right) { return arith(BinOp::Sub, left, right); }
Value multiply(const Value& left, const Value& right) { return arith(BinOp::Mul, left, right); }

Value negative(const Value& operand) {
  if (operand.is_array() || operand.is_numpy_scalar()) return numpy_unary(true, operand);
  if (auto answer = host_object_operate(HostOperator::Neg, operand, operand)) return *std::move(answer);
  return host_negative(operand);
}

Value positive(const Value& operand) {
  if (operand.is_array() || operand.is_numpy_scalar()) return numpy_unary(false, operand);
  if (auto answer = host_object_operate(HostOperator::Pos, operand, operand)) return *std::move(answer);
  return host_positive(operand);
}

}  // namespace expr::eval
