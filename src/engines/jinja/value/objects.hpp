// Callable and loop objects of the interpreter (internal): what a value of
// kind Callable or Loop holds. The interpreter (vm/) calls and updates them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engines/jinja/value/value.hpp"

namespace tessil::jinja {

class Renderer;
struct CallArgs;
struct Frame;
struct ForStmt;

// Anything a template can call: macros, bound methods, global functions.
struct CallableObj {
  virtual ~CallableObj() = default;
  virtual Value call(Renderer& r, CallArgs& args, int line) const = 0;
  // Prints the call's result onto `out`. Macros write their output there
  // directly instead of building a string that is copied right after.
  virtual void call_into(Renderer& r, CallArgs& args, int line, std::string& out) const;
  virtual std::string_view name() const = 0;
  // Appends what str() of it gives in Jinja2 where that does not depend on
  // where the object lives in memory ("<Macro 'm'>", "<class 'dict'>");
  // the others print as "<function name>".
  virtual void str_into(std::string& out) const;
};

inline Value make_callable(const Ref<CallableObj>& obj) {
  return Value::object(Kind::Callable, Ref<void>(obj));
}

// The `loop` variable of a for loop; updated in place on every iteration,
// as Jinja2's loop context is.
struct LoopObj {
  std::int64_t index0 = 0;
  std::int64_t length = 0;
  std::int64_t depth0 = 0;
  Value items_holder;
  const Value* items = nullptr;  // `length` of them
  // For `loop(...)` in recursive loops: the loop and the frame it runs in,
  // which may be gone by the time a stored loop object is called.
  const ForStmt* stmt = nullptr;
  Frame* frame = nullptr;
  // While the loop runs its frame exists; a loop object still referenced
  // when the loop ends gets the frame's token then.
  bool running = false;
  WeakRef<char> frame_alive;
  // State of loop.changed().
  bool changed_called = false;
  Value changed_last;
};

}  // namespace tessil::jinja
