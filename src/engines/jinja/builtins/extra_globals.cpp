// The globals joiner, cycler and strftime_now, as callable values.
#include "engines/jinja/builtins/extra_globals.hpp"

#include <chrono>
#include <ctime>
#include <string>

#include "engines/jinja/builtins/builtins.hpp"
#include "engines/jinja/internal/error.hpp"
#include "engines/jinja/value/objects.hpp"
#include "engines/jinja/vm/operators.hpp"
#include "engines/jinja/vm/renderer.hpp"

namespace tessil::jinja {
namespace {

// joiner(sep=", ") makes a callable that returns "" the first time and the
// separator after that. Its state belongs to the render that made it.
struct JoinerObj final : CallableObj {
  Value separator;
  mutable bool used = false;
  Value call(Renderer&, CallArgs& args, int line) const override {
    bind_args(args, {}, "joiner", line);
    if (!used) {
      used = true;
      return Value::borrowed("");
    }
    return separator;
  }
  std::string_view name() const override { return "joiner"; }
};

struct JoinerFn final : CallableObj {
  Value call(Renderer&, CallArgs& args, int line) const override {
    const Bound b = bind_args(args, {"sep"}, "joiner", line);
    auto j = make_ref<JoinerObj>();
    j->separator = b[0] ? (b[0]->is_string() ? *b[0] : Value::string(to_str(*b[0]))) : Value::borrowed(", ");
    return make_callable(j);
  }
  std::string_view name() const override { return "joiner"; }
  void str_into(std::string& out) const override { out += "<class 'jinja2.utils.Joiner'>"; }
};

// cycler(*items): a namespace-like object with `current`, `next()` (returns
// the current item and moves on) and `reset()`. It is a namespace whose
// methods are callables sharing the state, so attribute access works as for
// any namespace; the renderer empties it at the end, which breaks the
// reference from the methods back to it.
struct CyclerState {
  std::vector<Value> items;
  std::size_t pos = 0;
};

struct CyclerMethod final : CallableObj {
  Ref<NamespaceObj> self;
  Ref<CyclerState> state;
  bool reset = false;
  Value call(Renderer&, CallArgs& args, int line) const override {
    bind_args(args, {}, reset ? "reset" : "next", line);
    if (reset) {
      state->pos = 0;
      self->set(std::string_view("current"), state->items[0]);
      return Value::none();
    }
    Value out = state->items[state->pos];
    state->pos = (state->pos + 1) % state->items.size();
    self->set(std::string_view("current"), state->items[state->pos]);
    return out;
  }
  std::string_view name() const override { return reset ? "reset" : "next"; }
};

struct CyclerFn final : CallableObj {
  Value call(Renderer& r, CallArgs& args, int line) const override {
    if (!args.keywords.empty()) fail("cycler() takes no keyword arguments", line);
    if (args.positional.empty()) fail("at least one item has to be provided", line);
    auto state = make_ref<CyclerState>();
    state->items.assign(args.positional.begin(), args.positional.end());
    auto ns = make_ref<NamespaceObj>();
    r.track_namespace(ns);
    for (bool reset : {false, true}) {
      auto m = make_ref<CyclerMethod>();
      m->self = ns;
      m->state = state;
      m->reset = reset;
      ns->set(std::string_view(reset ? "reset" : "next"), make_callable(m));
    }
    ns->set(std::string_view("current"), state->items[0]);
    return Value::object(Kind::Namespace, std::move(ns));
  }
  std::string_view name() const override { return "cycler"; }
  void str_into(std::string& out) const override { out += "<class 'jinja2.utils.Cycler'>"; }
};

// strftime_now(format): the local time as datetime.now().strftime(format)
// gives it, or the environment's pinned instant.
struct StrftimeNowFn final : CallableObj {
  Value call(Renderer& r, CallArgs& args, int line) const override {
    const Bound b = bind_args(args, {"format"}, "strftime_now", line);
    if (!b[0]) fail("strftime_now() missing required argument 'format'", line);
    if (!b[0]->is_string()) fail(cat({"strftime() argument 1 must be str, not ", type_name(*b[0])}), line);
    const std::optional<std::int64_t>& pinned = r.environment().pinned_time;
    const std::time_t now = pinned ? static_cast<std::time_t>(*pinned)
                                   : std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm tm{};
    if (localtime_r(&now, &tm) == nullptr) fail("strftime_now: the time cannot be represented", line);
    const std::string format(b[0]->as_string());
    if (format.empty()) return Value::borrowed("");
    // strftime reports 0 both for an empty result and for too small a
    // buffer: grow a few times, then accept the empty result.
    std::string out(format.size() * 4 + 64, '\0');
    for (int attempt = 0; attempt < 4; ++attempt) {
      const std::size_t n = std::strftime(out.data(), out.size(), format.c_str(), &tm);
      if (n > 0) {
        out.resize(n);
        return Value::string(std::move(out));
      }
      out.resize(out.size() * 4);
    }
    return Value::borrowed("");
  }
  std::string_view name() const override { return "strftime_now"; }
};

}  // namespace

// Immutable and never destroyed: every render refers to them uncounted.
// Each is made on first use, so that the names of a template's own
// variables, asked about at every parse, pass no initialisation check.
Value find_extra_global(std::string_view name, const Environment& environment) {
  if (name == "joiner") {
    static JoinerFn joiner;
    return make_callable(unowned<CallableObj>(&joiner));
  }
  if (name == "cycler") {
    static CyclerFn cycler;
    return make_callable(unowned<CallableObj>(&cycler));
  }
  if (name == "strftime_now" && environment.strftime_now) {
    static StrftimeNowFn strftime_now;
    return make_callable(unowned<CallableObj>(&strftime_now));
  }
  return Value();
}

}  // namespace tessil::jinja
