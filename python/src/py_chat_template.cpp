// Chat templates of any model from Python: render_chat_template() and the
// ChatTemplate class; failures raise the module's TemplateError (a
// RenderError, so a ValueError) with the template `line`.
//
// The context dict is converted straight into engine values (no JSON text
// or JSON tree in between): strings are borrowed from the str objects (their
// UTF-8 form, which CPython caches in the object), which the caller's dict
// keeps alive for the whole call; the render runs without releasing the GIL,
// so nothing can change or free them meanwhile.
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chat_template/engine_render.hpp"
#include "engines/jinja/jinja.hpp"
#include "py_errors.hpp"
#include "py_item_stacks.hpp"
#include "py_limits.hpp"
#include "py_walk.hpp"
#include "py_support.hpp"
#include "tessil/chat_template.hpp"

namespace orvane_py {

namespace {

namespace jinja = tessil::jinja;
using Item = jinja::ContextBuilder::Item;

PyTypeObject* g_chat_template_type = nullptr;

// The context keys a kept template met at each position of the context in
// its last render, each with whether the template reads it. A reference is
// held to each, so that none is freed and its address reused: a str met
// again at the same address is the same key (str is immutable), and its name
// needs no new look-up. Contexts built alike put the same keys in the same
// order; a key met anew at a position replaces the one seen there. Used with
// the GIL held.
class SeenKeys {
 public:
  struct Key {
    PyObject* key = nullptr;
    std::string_view name;  // its UTF-8 form, kept by the str
    bool read = false;
  };
  SeenKeys() = default;
  ~SeenKeys() {
    for (const Key& k : keys_) Py_XDECREF(k.key);
  }
  SeenKeys(const SeenKeys&) = delete;
  SeenKeys& operator=(const SeenKeys&) = delete;

  // The key seen at `position` if it is `key`, else null.
  const Key* find(std::size_t position, PyObject* key) const noexcept {
    return position < kMost && keys_[position].key == key ? &keys_[position] : nullptr;
  }
  // Only exact str keys are kept.
  void remember(std::size_t position, PyObject* key, std::string_view name, bool read) noexcept {
    if (position >= kMost || Py_TYPE(key) != &PyUnicode_Type) return;
    Key& slot = keys_[position];
    Py_INCREF(key);
    Py_XDECREF(slot.key);
    slot = {key, name, read};
  }

 private:
  static constexpr std::size_t kMost = 16;  // a chat context has about ten
  Key keys_[kMost];
};

struct ChatTemplateObject {
  PyObject_HEAD
  tessil::ChatTemplate tmpl;
  PyObject* source;  // the template's str (a reference), parsed again for render(now=...)
  std::optional<std::int64_t> pinned_time;  // ChatTemplate(..., now=...)
  // The keys its render can read from each message (item_keys), if known.
  std::optional<std::vector<std::string>> message_keys;
  SeenKeys seen_keys;
};

// The conversation: a list of maps of which many templates read two keys.
constexpr std::string_view kMessages = "messages";

// The module's one TemplateError (py_errors.hpp), with the engine's position.
[[noreturn]] void raise_chat_template_error(const tessil::ChatTemplateError& e) {
  raise_template_error(e.message, {e.line, e.column, e.name});
}

// The walk's sink (py_walk.hpp) that builds engine values into `b`: a
// container's items gather on the thread's stacks and go to the builder in
// one call. Strings are borrowed (see the top of the file).
class ItemSink {
 public:
  using Out = Item;
  using Key = Item;
  using List = std::size_t;
  struct Map {
    std::size_t base;
    std::size_t at;
  };

  explicit ItemSink(jinja::ContextBuilder& b) : b_(b), stacks_(thread_stacks()) {
    stacks_.items.clear();
    stacks_.pairs.clear();
  }
  // A huge context's stacks are given back rather than kept.
  ~ItemSink() {
    stacks_.items.trim(kKeep);
    stacks_.pairs.trim(kKeep);
  }
  ItemSink(const ItemSink&) = delete;
  ItemSink& operator=(const ItemSink&) = delete;

  Out none() { return Item(); }
  Out boolean(bool b) { return Item::boolean(b); }
  Out integer(long long i) { return Item::integer(i); }
  Out unsigned_integer(unsigned long long u) { return Item::unsigned_integer(u); }
  Out number(double d) { return Item::number(d); }
  // ASCII text, the usual kind, inline; the rest out of line.
  [[gnu::always_inline]] Out text(PyObject* o) {
    if (PyUnicode_IS_COMPACT_ASCII(o)) return Item::borrowed(ascii_of(o));
    return other_text(o);
  }
  Key key(PyObject* o) { return text(o); }
  Key key_of(Out&& item) { return item; }

  List open_list(Py_ssize_t n) { return stacks_.items.open(static_cast<std::size_t>(n)); }
  void put(List& base, Py_ssize_t i, Out&& item) { stacks_.items[base + static_cast<std::size_t>(i)] = item; }
  Out close_list(List& base, bool tuple) { return b_.list_of(stacks_.items.close(base), tuple); }

  Map open_map(Py_ssize_t n) {
    const std::size_t base = stacks_.pairs.open(static_cast<std::size_t>(n));
    return {base, base};
  }
  void put(Map& map, Key&& key, Out&& value) { stacks_.pairs[map.at++] = {key, value}; }
  Out close_map(Map& map) { return b_.map_of(stacks_.pairs.close(map.base, map.at - map.base)); }

 private:
  [[gnu::noinline]] Item other_text(PyObject* o) {
    Py_ssize_t size = 0;
    const char* utf8 = borrowed_utf8(o, size);
    if (utf8 != nullptr) return Item::borrowed(std::string_view(utf8, static_cast<std::size_t>(size)));
    // Lone surrogates have no UTF-8 form: the library's replacement rule.
    PyErr_Clear();
    return b_.text(utf8_of(o).take());
  }

  // One pair of stacks per thread, kept from one render to the next so that
  // a conversion allocates none. A conversion that failed may leave slots
  // taken: each new one starts from empty.
  struct Stacks {
    ItemStack<Item> items;
    ItemStack<jinja::ContextBuilder::Pair> pairs;
  };
  static Stacks& thread_stacks() {
    thread_local Stacks stacks;
    return stacks;
  }
  static constexpr std::size_t kKeep = std::size_t{1} << 12;

  jinja::ContextBuilder& b_;
  Stacks& stacks_;
};

using Converter = Walker<ContextRules, ItemSink>;

// A refused value of the context: walked again keeping the path (which the
// first walk does not pay for) to name where it is, under the context key
// `root`. A value the engine cannot hold (a set, a date, an int past 64
// bits) is the caller's configuration: ConfigError; a tuple key (a
// TypeError) and nesting too deep (or a value holding itself) name no path.
template <class Walk>
[[noreturn]] void raise_refused_context(const WalkFailure& first, std::string_view root, Walk&& located) {
  if (first.reason == ContextRules::too_deep() || first.reason == ContextRules::tuple_key().reason)
    raise(first.type, first.reason);
  try {
    located();
  } catch (const WalkFailure& failure) {
    raise(config_error_type(), failure.reason + " at " + failure.location(root));
  }
  raise(PyExc_SystemError, "a value refused once was accepted on a second walk");
}

using LocatingConverter = Walker<Located<ContextRules>, ItemSink>;

// Values under keys the template never names are left alone: the render
// would never look at them (Python Jinja2 does not either), so they are
// neither converted nor checked.
// `message_keys`, when given, are the only keys the template can read from
// the dicts in `messages`; `seen`, when given, the context keys met before.
std::string render(const tessil::ChatTemplate& tmpl, PyObject* context, const tessil::JinjaLimits& limits,
                   const std::vector<std::string>* message_keys = nullptr, SeenKeys* seen = nullptr) {
  if (!PyDict_Check(context))
    raise(PyExc_TypeError, std::string("context must be a dict, not ") + type_name(context));
  jinja::ContextBuilder builder;
  ItemSink sink(builder);
  Converter convert(sink);
  Py_ssize_t pos = 0;
  PyObject *k, *v;
  for (std::size_t position = 0; PyDict_Next(context, &pos, &k, &v); ++position) {
    std::string_view key;
    if (const SeenKeys::Key* known = seen != nullptr ? seen->find(position, k) : nullptr) {
      if (!known->read) continue;
      key = known->name;
    } else {
      if (!PyUnicode_Check(k))
        raise(PyExc_TypeError, std::string("context keys must be str, not ") + type_name(k));
      Py_ssize_t size = 0;
      const char* name = borrowed_utf8(k, size);
      if (name == nullptr) throw PythonError{};
      key = std::string_view(name, static_cast<std::size_t>(size));
      const bool read = tessil::chat_template::reads_variable(tmpl, key);
      if (seen != nullptr) seen->remember(position, k, key, read);
      if (!read) continue;
    }
    // A top-level list (or tuple) of which the template reads only some
    // keys of each dict item: the other entries of those dicts are left out,
    // unconverted.
    const PyTypeObject* const type = Py_TYPE(v);
    const bool reading = message_keys != nullptr && key == kMessages && (type == &PyList_Type || type == &PyTuple_Type);
    Item item;
    try {
      item = reading ? convert.list(v, 0, message_keys) : convert.walk(v, 0);
    } catch (const WalkFailure& failure) {
      raise_refused_context(failure, key, [&] {
        jinja::ContextBuilder scratch;
        ItemSink located_sink(scratch);
        LocatingConverter locate(located_sink);
        reading ? locate.list(v, 0, message_keys) : locate.walk(v, 0);
      });
    }
    builder.bind(key, item);
  }
  auto out = tessil::chat_template::render_values(tmpl, builder, limits);
  if (!out) raise_chat_template_error(out.error());
  return std::move(*out);
}

tessil::ChatTemplate parse(PyObject* source, const char* function, const tessil::ChatTemplateOptions& options,
                           bool keep) {
  const Utf8Text text = str_argument(source, {function, "template"});
  // The one-call form keeps the parse in the process's cache of recently
  // used templates (engine_render.hpp).
  auto parsed = keep ? tessil::ParsedChatTemplate::kept(text.view(), options)
                     : tessil::ChatTemplate::parse(text.view(), options);
  if (!parsed) raise_chat_template_error(parsed.error());
  return std::move(*parsed);
}

// `now=`: the instant strftime_now formats, as seconds since the epoch. A
// datetime converts as its timestamp() does (a naive one is local time);
// int and float are seconds, a fraction taken down to the second.
std::optional<std::int64_t> now_argument(PyObject* value, const char* function) {
  if (value == nullptr || value == Py_None) return std::nullopt;
  if (PyLong_Check(value) && !PyBool_Check(value)) {
    const long long seconds = PyLong_AsLongLong(value);
    if (seconds == -1 && PyErr_Occurred()) throw PythonError{};
    return seconds;
  }
  py::object seconds;
  if (PyFloat_Check(value)) {
    seconds = py::reinterpret_borrow<py::object>(value);
  } else {
    py::object datetime = py::module_::import("datetime").attr("datetime");
    const int is_datetime = PyObject_IsInstance(value, datetime.ptr());
    if (is_datetime < 0) throw PythonError{};
    if (is_datetime == 0)
      raise(PyExc_TypeError, std::string(function) + "() argument 'now' must be a datetime or seconds since the "
                             "epoch (int or float), not " + type_name(value));
    seconds = py::reinterpret_steal<py::object>(checked(PyObject_CallMethod(value, "timestamp", nullptr)));
  }
  const double d = std::floor(PyFloat_AsDouble(seconds.ptr()));
  if (d == -1.0 && PyErr_Occurred()) throw PythonError{};
  // Past +-2**62 seconds no calendar applies.
  if (!std::isfinite(d) || std::fabs(d) > 4.6e18)
    raise(PyExc_ValueError, std::string(function) + "() argument 'now' is out of range");
  return static_cast<std::int64_t>(d);
}

// Matches the arguments of a render: `names` by position (the first
// `positional`) or keyword; any other keyword is a template variable,
// gathered into `variables` (made only then: most calls pass none), so that
// render(messages=..., tools=...) reads as the Python tooling's own calls.
void render_arguments(const char* function, std::initializer_list<const char*> names, std::size_t positional,
                      std::size_t required, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                      PyObject** out, py::object& variables) {
  keyword_only_after(function, nargs, static_cast<Py_ssize_t>(positional));
  const std::size_t count = names.size();
  for (std::size_t i = 0; i < count; ++i) out[i] = i < static_cast<std::size_t>(nargs) ? args[i] : nullptr;
  const Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
  for (Py_ssize_t k = 0; k < nkw; ++k) {
    PyObject* key = PyTuple_GET_ITEM(kwnames, k);
    std::size_t slot = 0;
    while (slot < count && PyUnicode_CompareWithASCIIString(key, names.begin()[slot]) != 0) ++slot;
    if (slot == count) {
      if (!variables) variables = py::dict();
      if (PyDict_SetItem(variables.ptr(), key, args[nargs + k]) < 0) throw PythonError{};
      continue;
    }
    if (out[slot] != nullptr) {
      PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%s'", function, names.begin()[slot]);
      throw PythonError{};
    }
    out[slot] = args[nargs + k];
  }
  for (std::size_t i = 0; i < required; ++i) {
    if (out[i] == nullptr) {
      PyErr_Format(PyExc_TypeError, "%s() missing required argument '%s' (pos %zu)", function, names.begin()[i],
                   i + 1);
      throw PythonError{};
    }
  }
}

// The context of a render: the dict given (None or absent: empty) with the
// keyword variables put over it. `holder` keeps a merged dict alive.
PyObject* merged_context(PyObject* context, const py::object& variables, py::object& holder) {
  const bool given = context != nullptr && context != Py_None;
  if (!variables) {
    if (given) return context;
    holder = py::dict();
    return holder.ptr();
  }
  if (!given) return variables.ptr();
  if (!PyDict_Check(context))
    raise(PyExc_TypeError, std::string("context must be a dict, not ") + type_name(context));
  holder = py::reinterpret_steal<py::object>(checked(PyDict_Copy(context)));
  if (PyDict_Update(holder.ptr(), variables.ptr()) < 0) throw PythonError{};
  return holder.ptr();
}

PyObject* render_chat_template(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    PyObject* a[4];
    py::object variables;
    render_arguments("render_chat_template", {"template", "context", "limits", "now"}, 2, 1, args, nargs, kwnames,
                     a, variables);
    const tessil::JinjaLimits limits = limits_argument(a[2], "render_chat_template");
    tessil::ChatTemplateOptions options;
    options.pinned_time = now_argument(a[3], "render_chat_template");
    const tessil::ChatTemplate tmpl = parse(a[0], "render_chat_template", options, true);
    py::object holder;
    return new_str(render(tmpl, merged_context(a[1], variables, holder), limits));
  });
}

PyObject* chat_template_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    PyObject* source = nullptr;
    PyObject* now = nullptr;
    static const char* kNames[] = {"template", "now", nullptr};
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|$O:ChatTemplate", const_cast<char**>(kNames), &source, &now))
      return nullptr;
    tessil::ChatTemplateOptions options;
    options.pinned_time = now_argument(now, "ChatTemplate");
    tessil::ChatTemplate tmpl = parse(source, "ChatTemplate()", options, false);
    std::optional<std::vector<std::string>> message_keys = tessil::chat_template::item_keys(tmpl, kMessages);
    PyObject* self = checked(type->tp_alloc(type, 0));
    auto* object = reinterpret_cast<ChatTemplateObject*>(self);
    new (&object->tmpl) tessil::ChatTemplate(std::move(tmpl));
    Py_INCREF(source);
    object->source = source;
    new (&object->pinned_time) std::optional<std::int64_t>(options.pinned_time);
    new (&object->message_keys) std::optional<std::vector<std::string>>(std::move(message_keys));
    new (&object->seen_keys) SeenKeys();
    return self;
  });
}

// Written out rather than through dealloc_members: `source` is a reference
// to drop, not a member to destroy.
void chat_template_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  auto* object = reinterpret_cast<ChatTemplateObject*>(self);
  object->seen_keys.~SeenKeys();
  object->message_keys.~optional();
  object->pinned_time.~optional();
  Py_XDECREF(object->source);
  object->tmpl.~ChatTemplate();
  type->tp_free(self);
  Py_DECREF(type);
}

PyObject* chat_template_render(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    PyObject* a[3];
    py::object variables;
    render_arguments("render", {"context", "limits", "now"}, 1, 0, args, nargs, kwnames, a, variables);
    const tessil::JinjaLimits limits = limits_argument(a[1], "render");
    const std::optional<std::int64_t> now = now_argument(a[2], "render");
    auto* object = reinterpret_cast<ChatTemplateObject*>(self);
    py::object holder;
    PyObject* context = merged_context(a[0], variables, holder);
    const std::vector<std::string>* keys = object->message_keys ? &*object->message_keys : nullptr;
    if (!now || now == object->pinned_time) return new_str(render(object->tmpl, context, limits, keys, &object->seen_keys));
    // Another instant: the same text parsed with that clock (kept, like the
    // one-call form's parses; the template reads the same keys).
    tessil::ChatTemplateOptions options;
    options.pinned_time = now;
    const tessil::ChatTemplate pinned = parse(object->source, "render", options, true);
    return new_str(render(pinned, context, limits, keys, &object->seen_keys));
  });
}

PyMethodDef g_methods[] = {
    {"render", as_cfunction(&chat_template_render), kFast,
     "render($self, context=None, *, limits=None, now=None, **variables)\n--\n\n"
     "Render the template with `context`, a dict of the template's variables\n"
     "(messages, tools, add_generation_prompt, bos_token...), and return the prompt.\n"
     "Other keyword arguments are template variables too, put over the dict:\n"
     "render(messages=..., tools=..., add_generation_prompt=True). `limits` and `now`\n"
     "are options, never variables (pass such a variable in the dict).\n"
     "`now` (a datetime, naive meaning local time, or seconds since the epoch) is the\n"
     "instant strftime_now formats, for this render (by default the one given to\n"
     "ChatTemplate(), else the clock).\n"
     "`limits` (a dict: max_memory_bytes, max_output_bytes, max_steps,\n"
     "max_loop_iterations, max_depth, max_range_items, max_work_bytes; each optional)\n"
     "bounds this render; a render over one raises TemplateError naming it.\n\n"
     "Raises TemplateError for a failing render (raise_exception in the template\n"
     "included), TypeError or ValueError for a context that cannot be converted."},
    {nullptr, nullptr, 0, nullptr},
};

PyMethodDef g_function[] = {
    {"render_chat_template", as_cfunction(&render_chat_template),
     kFast,
     "render_chat_template(template, context=None, *, limits=None, now=None, **variables)\n--\n\n"
     "Render a model's Jinja chat template with `context` (a dict of its variables)\n"
     "exactly as Python Jinja2 renders it in chat tooling, and return the prompt.\n"
     "Other keyword arguments are variables put over the dict; `limits` and `now`\n"
     "work as in ChatTemplate.render (options, never variables).\n\n"
     "The parse is kept in a small cache of recently used texts (16 templates, 1 MiB),\n"
     "so a text met again is not parsed again; a ChatTemplate holds one template\n"
     "explicitly. Raises TemplateError (a ValueError, with .line) for a template that\n"
     "fails to parse or to render."},
    {nullptr, nullptr, 0, nullptr},
};

constexpr const char* kDoc =
    "ChatTemplate(template, *, now=None)\n--\n\n"
    "A model's Jinja chat template, parsed once: render(context) renders it with a\n"
    "dict of its variables exactly as Python Jinja2 does in chat tooling (None and\n"
    "booleans print as Python prints them; tojson takes json.dumps's arguments;\n"
    "raise_exception, strftime_now and {% generation %} are available). `now` (a\n"
    "datetime or seconds since the epoch) pins the instant strftime_now formats.\n\n"
    "Raises TemplateError (with .line) when the template does not parse. Immutable;\n"
    "one object may be used from several threads.";

}  // namespace

// The module's hook: ChatTemplate and render_chat_template.
void add_chat_template(PyObject* module, PyObject* all) {
  g_chat_template_type = new_class("orvane_tessil.ChatTemplate", sizeof(ChatTemplateObject),
                                   {{Py_tp_new, reinterpret_cast<void*>(&chat_template_new)},
                                    {Py_tp_dealloc, reinterpret_cast<void*>(&chat_template_dealloc)},
                                    {Py_tp_methods, g_methods}},
                                   kDoc);
  PyObject* module_name = checked(PyModule_GetNameObject(module));
  PyObject* function = PyCFunction_NewEx(g_function, module, module_name);
  Py_DECREF(module_name);
  checked(function);
  const std::pair<const char*, PyObject*> items[] = {
      {"ChatTemplate", reinterpret_cast<PyObject*>(g_chat_template_type)},
      {"render_chat_template", function},
  };
  for (const auto& [name, object] : items) {
    if (PyModule_AddObjectRef(module, name, object) < 0) throw PythonError{};
    PyObject* n = checked(PyUnicode_FromString(name));
    const int rc = PyList_Append(all, n);
    Py_DECREF(n);
    if (rc < 0) throw PythonError{};
  }
  Py_DECREF(function);
}

}  // namespace orvane_py
