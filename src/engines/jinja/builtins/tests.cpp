// The built-in tests (`is defined`, `is divisibleby 3`, ...).
#include <cmath>
#include <string>

#include "engines/jinja/builtins/builtins.hpp"
#include "engines/jinja/internal/error.hpp"
#include "engines/jinja/vm/operators.hpp"
#include "engines/jinja/vm/renderer.hpp"
#include "engines/jinja/pycompat/text.hpp"
#include "unicode/utf8.hpp"

namespace tessil::jinja {
namespace {

// The enumerators are the test numbers that find_test hands out and apply_test switches on, so
// their order is the numbering the parser stores.
enum Test : int {
  Defined, Undefined, None, Boolean, True, False, Integer, Float, Number, String, Mapping, Sequence_, Iterable,
  Callable, Odd, Even, Divisibleby, Eq, Ne, Lt, Gt, Le, Ge, In, Lower, Upper, Sameas, Escaped, Filter_, Test_,
};

struct Entry {
  std::string_view name;
  Test id;
};
// Names to numbers, with aliases sharing a number: "equalto" and "==" both give Eq, for instance.
// find_test scans it in order and takes the first match.
constexpr Entry kTests[] = {
    {"defined", Defined}, {"undefined", Undefined}, {"none", None}, {"boolean", Boolean}, {"true", True},
    {"false", False}, {"integer", Integer}, {"float", Float}, {"number", Number}, {"string", String},
    {"mapping", Mapping}, {"sequence", Sequence_}, {"iterable", Iterable}, {"callable", Callable}, {"odd", Odd},
    {"even", Even}, {"divisibleby", Divisibleby}, {"eq", Eq}, {"equalto", Eq}, {"==", Eq}, {"ne", Ne},
    {"!=", Ne}, {"lt", Lt}, {"lessthan", Lt}, {"<", Lt}, {"gt", Gt}, {"greaterthan", Gt}, {">", Gt},
    {"le", Le}, {"<=", Le}, {"ge", Ge}, {">=", Ge}, {"in", In}, {"lower", Lower}, {"upper", Upper},
    {"sameas", Sameas}, {"escaped", Escaped}, {"filter", Filter_}, {"test", Test_},
};

// Binds the one parameter "other" of a test and fails with the test's name when the template
// passed none.
const Value& one_arg(const CallArgs& args, std::string_view test, int line) {
  const Bound b = bind_args(args, {"other"}, test, line);
  if (!b[0]) fail("test '" + std::string(test) + "' requires an argument", line);
  return *b[0];
}

// The integer operand of odd, even and divisibleby; an undefined value fails as undefined,
// anything else with Python's message for %, since these tests are modulo operations.
Int128 integer_of(const Value& v, int line) {
  if (v.is_integral()) return v.as_exact();
  if (v.is_undefined()) fail_undefined(v, line);
  fail("unsupported operand type for %: '" + std::string(type_name(v)) + "'", line);
}

}  // namespace

int find_test(std::string_view name) {
  for (const Entry& e : kTests)
    if (e.name == name) return e.id;
  return -1;
}

// Answers the argument-free type tests without a renderer or arguments: 1 or 0, or -1 for every
// test not listed here (true, false, odd, callable and all tests with arguments among them), which
// then need apply_test.
int test_without_args(int test, const Value& v) {
  switch (static_cast<Test>(test)) {
    case Defined: return !v.is_undefined();
    case Undefined: return v.is_undefined();
    // Answers the tests that take no arguments without a renderer: 1 or 0, or -1 for every test
    // not listed here (true, false, odd and all tests with arguments among them), which then need
    // apply_test.
    case None: return v.is_none();
    case Boolean: return v.is(Kind::Bool);
    case Integer: return v.is(Kind::Int);
    case Float: return v.is(Kind::Float);
    case Number: return v.is_number();
    case String: return v.is_string();
    case Mapping: return v.is(Kind::Map);
    // Jinja2 asks for a length and item access, which its undefined value has.
    case Sequence_: return v.is_string() || v.is(Kind::List) || v.is(Kind::Map) || v.is_undefined();
    default: return -1;
  }
}

// Every test is charged for the scan cost of its subject and of each positional argument before it
// runs, whichever test it is.
bool apply_test(Renderer& r, int test, const Value& v, CallArgs& args, int line) {
  // `lower`, `upper` and `in` scan their subject or argument.
  r.charge(scan_cost(v), line);
  for (const Value& arg : args.positional) r.charge(scan_cost(arg), line);
  // none(name) binds an empty parameter list, checking that a test which takes nothing was given
  // nothing.
  auto none = [&](std::string_view name) { bind_args(args, {}, name, line); };
  switch (static_cast<Test>(test)) {
    case Defined: none("defined"); return !v.is_undefined();
    case Undefined: none("undefined"); return v.is_undefined();
    case None: none("none"); return v.is_none();
    case Boolean: none("boolean"); return v.is(Kind::Bool);
    // Only a real bool counts: 1 is true gives false, since the kind must be Bool.
    case True: none("true"); return v.is(Kind::Bool) && v.as_bool();
    case False: none("false"); return v.is(Kind::Bool) && !v.as_bool();
    case Integer: none("integer"); return v.is(Kind::Int);
    case Float: none("float"); return v.is(Kind::Float);
    case Number: none("number"); return v.is_number();
    case String: none("string"); return v.is_string();
    case Mapping: none("mapping"); return v.is(Kind::Map);
    case Sequence_: none("sequence"); return v.is_string() || v.is(Kind::List) || v.is(Kind::Map) || v.is_undefined();
    case Iterable:
      none("iterable");
      return v.is_string() || v.is(Kind::List) || v.is(Kind::Map) || v.is_undefined();
    case Callable:
      // Jinja2's undefined object is callable (calling it fails).
      none("callable");
      return v.is(Kind::Callable) || v.is(Kind::Loop) || v.is_undefined();
    case Odd: none("odd"); return integer_of(v, line) % 2 != 0;
    case Even: none("even"); return integer_of(v, line) % 2 == 0;
    case Divisibleby: {
      const Value& d = one_arg(args, "divisibleby", line);
      // A float on either side sends both through fmod: 7.5 is divisibleby 2.5 gives fmod 0, so
      // true; a zero divisor fails like Python's float modulo.
      if (d.is(Kind::Float) || v.is(Kind::Float)) {
        if (d.as_float() == 0) fail("float modulo", line);
        return std::fmod(v.as_float(), d.as_float()) == 0;
      }
      const Int128 n = integer_of(d, line);
      if (n == 0) fail("integer division or modulo by zero", line);
      // Every integer is divisible by -1, so that case answers true without the modulo, which for
      // the least Int128 would overflow.
      return n == -1 || integer_of(v, line) % n == 0;
    }
    case Eq: return equals(v, one_arg(args, "eq", line));
    case Ne: return !equals(v, one_arg(args, "ne", line));
    case Lt: return compare(v, one_arg(args, "lt", line), line) < 0;
    case Gt: return compare(v, one_arg(args, "gt", line), line) > 0;
    case Le: return compare(v, one_arg(args, "le", line), line) <= 0;
    case Ge: return compare(v, one_arg(args, "ge", line), line) >= 0;
    // The subject is the item and the argument the container: 2 is in [1, 2] asks contains([1, 2],
    // 2).
    case In: return contains(one_arg(args, "in", line), v, line);
    // Non-strings are converted with to_str before the case check, so any value can be tested.
    case Lower: none("lower"); return v.is_string() ? text::is_lower(v.as_string()) : text::is_lower(to_str(v));
    case Upper: none("upper"); return v.is_string() ? text::is_upper(v.as_string()) : text::is_upper(to_str(v));
    case Sameas: {
      const Value& o = one_arg(args, "sameas", line);
      // Differing kinds are never the same: 1 is sameas true gives false. None and undefined match
      // any value of their kind, bools compare by value, containers, namespaces and callables by
      // identity, other values by equality.
      if (v.kind() != o.kind()) return false;
      if (v.is_none() || v.is_undefined()) return true;
      if (v.is(Kind::Bool)) return v.as_bool() == o.as_bool();
      if (v.is(Kind::List) || v.is(Kind::Map) || v.is(Kind::Namespace) || v.is(Kind::Callable))
        return v.identity() == o.identity();
      return equals(v, o);
    }
    case Escaped: none("escaped"); return v.is_markup();
    // Whether the value names a filter or a test: a look-up of the names,
    // which only hashable values can make.
    case Filter_:
    case Test_:
      none(test == Filter_ ? "filter" : "test");
      // An unhashable value fails here before the string check; hashable non-strings then give
      // false.
      check_hashable(v, line);
      if (!v.is_string()) return false;
      return (test == Filter_ ? find_filter(v.as_string()) : find_test(v.as_string())) >= 0;
  }
  return false;
}

}  // namespace tessil::jinja
