// The chat-completions layer in Python: requests as dicts in, chunks and
// completions as dicts out (no JSON text in between).
//
//   render_chat_completions(request, format) -> str
//   chat_completion_from_output(request, format, output, ...) -> dict
//   ChatCompletionStream(request, format, ...): write(token) -> list[dict],
//       finish(...) -> dict, id
//
// Written against the CPython calling conventions like the rest of the
// module (text signatures, exact argument errors). Registered from the module
// init through register_chat_completions; every entry runs under `guarded`.
#include <optional>
#include <string>
#include <vector>

#include "py_functions.hpp"
#include "py_json.hpp"
#include "py_support.hpp"
#include "tessil/chat_completions.hpp"

namespace orvane_py {

namespace {

// A new reference to the Python value of a JSON value.
PyObject* to_python(const tessil::Json& v) {
  // Returns a new reference, building containers recursively. An exception from a nested call
  // leaves the partly built dict or list to its py:: owner, which frees it. Any value type not
  // matched below, null included, becomes None.
  switch (v.type()) {
    case tessil::Json::value_t::object: {
      py::dict d;
      for (const auto& [k, item] : v.items()) {
        py::object key = py::reinterpret_steal<py::object>(checked(new_str(k)));
        // PyDict_SetItem does not steal, so the dict takes its own references and the two
        // py::object holders drop theirs at the end of each iteration.
        py::object value = py::reinterpret_steal<py::object>(to_python(item));
        if (PyDict_SetItem(d.ptr(), key.ptr(), value.ptr()) < 0) throw PythonError{};
      }
      return d.release().ptr();
    }
    case tessil::Json::value_t::array: {
      // The list starts with empty slots, and PyList_SET_ITEM steals each new item. If a later
      // item throws, the slots still empty are skipped when the list is freed.
      py::list l(v.size());
      for (std::size_t i = 0; i < v.size(); ++i) PyList_SET_ITEM(l.ptr(), i, to_python(v[i]));
      return l.release().ptr();
    }
    case tessil::Json::value_t::string: return checked(new_str(v.get_ref<const std::string&>()));
    case tessil::Json::value_t::boolean: return Py_NewRef(v.get<bool>() ? Py_True : Py_False);
    // Unsigned values are kept apart from signed ones, so a count above INT64_MAX does not pass
    // through the signed path.
    case tessil::Json::value_t::number_unsigned: return checked(new_u64(v.get<std::uint64_t>()));
    case tessil::Json::value_t::number_integer: return checked(PyLong_FromLongLong(v.get<std::int64_t>()));
    case tessil::Json::value_t::number_float: return checked(PyFloat_FromDouble(v.get<double>()));
    default: return Py_NewRef(Py_None);
  }
}

// The format is checked before the request's type. For example, format "qrn6" raises "Invalid
// format: 'qrn6', expected one of: qrn3, qrn4, qrn5" even when `request` is not a dict. A mapping
// failure from read_chat_request becomes ValueError with the same "Invalid request: " prefix that
// to_json uses.
tessil::ChatRequest read_request(const char* function, PyObject* request, PyObject* format) {
  const std::string name = std::move(str_argument(format, {function, "format"})).take();
  const auto chosen = tessil::chat_format_from_name(name);
  if (!chosen) raise(PyExc_ValueError, "Invalid format: '" + name + "', expected one of: qrn3, qrn4, qrn5");
  if (!PyDict_Check(request)) {
    PyErr_Format(PyExc_TypeError, "%s() argument 'request' must be dict, not %s", function, type_name(request));
    throw PythonError{};
  }
  auto read = tessil::read_chat_request(to_json(request, "Invalid request: "), *chosen);
  if (!read) raise(PyExc_ValueError, "Invalid request: " + read.error().message);
  return std::move(*read);
}

// NULL (argument omitted) and None both mean no usage. Keys not given keep ChatUsage's defaults.
std::optional<tessil::ChatUsage> usage_argument(const char* function, PyObject* usage) {
  if (usage == nullptr || usage == Py_None) return std::nullopt;
  if (!PyDict_Check(usage)) {
    PyErr_Format(PyExc_TypeError, "%s() argument 'usage' must be dict or None, not %s", function, type_name(usage));
    throw PythonError{};
  }
  const tessil::Json u = to_json(usage, "Invalid usage: ", "usage");
  tessil::ChatUsage out;
  for (const auto& [k, v] : u.items()) {
    // Each value is checked before its key name. So {"foo": -1} reports "`foo` must be a
    // non-negative int" rather than the unknown key. A signed int is accepted only when it is at
    // least 0, which makes the get<std::uint64_t> below exact.
    if (!v.is_number_unsigned() && !(v.is_number_integer() && v.get<std::int64_t>() >= 0))
      raise(PyExc_ValueError, "Invalid usage: `" + k + "` must be a non-negative int");
    if (k == "prompt_tokens") out.prompt_tokens = v.get<std::uint64_t>();
    else if (k == "completion_tokens") out.completion_tokens = v.get<std::uint64_t>();
    else raise(PyExc_ValueError, "Invalid usage: unknown key `" + k + "` (prompt_tokens, completion_tokens)");
  }
  return out;
}

// id, model, created, seed (any may be NULL or None).
tessil::ChatCompletionSettings settings_arguments(const char* function, PyObject* id, PyObject* model,
                                                  PyObject* created, PyObject* seed) {
  tessil::ChatCompletionSettings s;
  // Only id and model skip None. An absent created or seed leaves the setting at its default.
  if (id && id != Py_None) s.id = std::move(str_argument(id, {function, "id"})).take();
  if (model && model != Py_None) s.model = std::move(str_argument(model, {function, "model"})).take();
  if (created) s.created = static_cast<std::int64_t>(u64_argument(created, {function, "created"}));
  if (seed) s.seed = u64_argument(seed, {function, "seed"});
  return s;
}

// An absent flag is false; a given one follows bool_argument's rules.
bool flag_argument(PyObject* value, ArgName where) { return value != nullptr && bool_argument(value, where); }

// The vectorcall-style signature used by every kFast entry in the method tables below.
#define ORVANE_FASTCALL(name) \
  PyObject* name(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames)

ORVANE_FASTCALL(render_chat_completions) {
  (void)self;
  return guarded([&] {
    PyObject* a[2];
    // Two arguments, both required; each may be passed by position or keyword.
    parse_arguments("render_chat_completions", {"request", "format"}, 2, args, nargs, kwnames, a);
    const tessil::ChatRequest r = read_request("render_chat_completions", a[0], a[1]);
    auto prompt = tessil::render_chat_request(r);
    if (!prompt) raise(PyExc_ValueError, "Render error: " + prompt.error().display());
    return checked(new_str(*prompt));
  });
}

ORVANE_FASTCALL(chat_completion_from_output) {
  (void)self;
  return guarded([&] {
    constexpr const char* f = "chat_completion_from_output";
    PyObject* a[9];
    // The first three are required. Slots not passed are handed on as NULL, which flag_argument,
    // usage_argument and settings_arguments read as absent.
    parse_arguments(f, {"request", "format", "output", "hit_token_limit", "usage", "id", "model", "created", "seed"},
                    3, args, nargs, kwnames, a);
    const tessil::ChatRequest r = read_request(f, a[0], a[1]);
    const Utf8Text output = str_argument(a[2], {f, "output"});
    // C++ leaves the order of these argument evaluations unspecified. When several arguments are
    // invalid, which error is raised first is therefore not fixed.
    return to_python(tessil::chat_completion_from_output(r, output.view(), flag_argument(a[3], {f, "hit_token_limit"}),
                                                         usage_argument(f, a[4]),
                                                         settings_arguments(f, a[5], a[6], a[7], a[8])));
  });
}

// ---------------------------------------------------------------------------
// ChatCompletionStream.
// ---------------------------------------------------------------------------

PyTypeObject* g_stream_type = nullptr;

// tp_alloc only zeroes this memory, so `stream` is brought to life by placement new in stream_new
// and destroyed by stream_dealloc.
struct StreamObject {
  PyObject_HEAD
  std::optional<tessil::ChatCompletionStream> stream;
  // Set while a call works on the stream: a logging handler run from inside
  // a write (the citation parser's warnings) may call back into it.
  bool busy;
};

// Exclusive access to a stream for the length of one call.
class Exclusive : ExclusiveCall<StreamObject, &StreamObject::stream> {
 public:
  explicit Exclusive(PyObject* self) : ExclusiveCall(self, "ChatCompletionStream", "stream") {}
  // The stream is returned only while this holder is alive.
  tessil::ChatCompletionStream& stream() { return core(); }
};

PyObject* stream_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guarded([&] {
    static const char* names[] = {"request", "format", "id", "model", "created", "seed", nullptr};
    PyObject *request = nullptr, *format = nullptr, *id = nullptr, *model = nullptr, *created = nullptr,
             *seed = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO|OOOO:ChatCompletionStream", const_cast<char**>(names),
                                     &request, &format, &id, &model, &created, &seed))
      throw PythonError{};
    constexpr const char* f = "ChatCompletionStream";
    // The request and settings are read before allocation, so an argument error creates no object.
    const tessil::ChatRequest r = read_request(f, request, format);
    const tessil::ChatCompletionSettings s = settings_arguments(f, id, model, created, seed);
    PyObject* object = checked(type->tp_alloc(type, 0));
    auto* o = reinterpret_cast<StreamObject*>(object);
    // The empty optional is constructed before anything can throw, so the dealloc run by the
    // Py_DECREF below always finds a valid optional.
    new (&o->stream) std::optional<tessil::ChatCompletionStream>();
    o->busy = false;
    try {
      o->stream.emplace(r, s);
    } catch (...) {
      // The stream constructor failed. Releasing the object frees it with `stream` still empty,
      // and the rethrow lets `guarded` set the Python error.
      Py_DECREF(object);
      throw;
    }
    return object;
  });
}

// Deallocation destroys only `stream`; `busy` is a plain bool.
constexpr auto& stream_dealloc = dealloc_members<StreamObject, &StreamObject::stream>;

ORVANE_FASTCALL(stream_write) {
  return guarded([&] {
    const Utf8Text token = one_argument("write", "token", args, nargs, kwnames, str_argument);
    std::vector<tessil::Json> chunks;
    {
      Exclusive hold(self);
      // The block scope ends the exclusive hold before the chunks are converted to Python objects.
      chunks = hold.stream().write(token.view());
    }
    return new_list(chunks, [](const tessil::Json& c) { return to_python(c); });
  });
}

ORVANE_FASTCALL(stream_finish) {
  return guarded([&] {
    PyObject* a[2];
    // All arguments are optional; absent ones mean "not at the limit" and "no usage".
    parse_arguments("finish", {"hit_token_limit", "usage"}, 0, args, nargs, kwnames, a);
    // Arguments are parsed before the stream is held, so a bad argument leaves the stream
    // untouched.
    const bool limit = flag_argument(a[0], {"finish", "hit_token_limit"});
    const auto usage = usage_argument("finish", a[1]);
    tessil::Json last;
    {
      Exclusive hold(self);
      last = hold.stream().finish(limit, usage);
    }
    return to_python(last);
  });
}

// This getter reads the stream without an Exclusive hold and raises RuntimeError if the optional
// is empty.
PyObject* stream_id(PyObject* self, void*) {
  return guarded([&] {
    auto& s = reinterpret_cast<StreamObject*>(self)->stream;
    if (!s) raise(PyExc_RuntimeError, "ChatCompletionStream is not initialised");
    return checked(new_str(s->id()));
  });
}

#undef ORVANE_FASTCALL

// The "$self ...\n--\n\n" docstring head is CPython's text-signature form and becomes each
// method's __text_signature__. A null entry ends the table.
PyMethodDef g_stream_methods[] = {
    {"write", as_cfunction(stream_write), kFast,
     "write($self, token)\n--\n\nFeed one decoded token; returns the chunks it released.\n\n"
     "A list of zero or one chat.completion.chunk dicts: the first carries the role,\n"
     "then content, reasoning_content, tool_calls deltas and citations."},
    {"finish", as_cfunction(stream_finish), kFast,
     "finish($self, hit_token_limit=False, usage=None)\n--\n\nEnd the stream and return the last chunk.\n\n"
     "finish_reason is \"length\" when `hit_token_limit`, \"tool_calls\" when the turn made calls,\n"
     "otherwise \"stop\"; `usage` ({\"prompt_tokens\", \"completion_tokens\"}) is added when given."},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef g_stream_getset[] = {
    {"id", stream_id, nullptr, "The chunks' completion id.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

constexpr const char* kStreamDoc =
    "ChatCompletionStream(request, format, id=None, model=None, created=0, seed=0)\n--\n\n"
    "Turns decoded tokens into chat.completion.chunk dicts.\n\n"
    "`request` is a chat-completions request dict, `format` \"qrn3\", \"qrn4\" or \"qrn5\";\n"
    "the stream reads the model's answer with that format's filter.";

// Walked by register_chat_completions up to the null ml_name entry. Every function it lists is
// added to the module and to __all__.
PyMethodDef g_defs[] = {
    {"render_chat_completions", as_cfunction(render_chat_completions), kFast,
     "render_chat_completions(request, format)\n--\n\n"
     "Render the prompt of a chat-completions request dict.\n\n"
     "`format` is \"qrn3\", \"qrn4\" or \"qrn5\". Raises ValueError \"Invalid request: ...\" naming\n"
     "the key that cannot be mapped and why, or \"Render error: ...\"."},
    {"chat_completion_from_output", as_cfunction(chat_completion_from_output), kFast,
     "chat_completion_from_output(request, format, output, hit_token_limit=False, usage=None, id=None, "
     "model=None, created=0, seed=0)\n--\n\n"
     "Build one chat.completion dict from a complete model output."},
    {nullptr, nullptr, 0, nullptr},
};

void add(py::module_& module, py::list& all, const char* name, PyObject* object) {
  // Steals `object`: `checked` throws if it is NULL, so a failed PyCFunction_NewEx stops
  // registration. PyModule_AddObjectRef takes its own reference, and `owned` drops the one passed
  // in.
  py::object owned = py::reinterpret_steal<py::object>(checked(object));
  if (PyModule_AddObjectRef(module.ptr(), name, owned.ptr()) < 0) throw PythonError{};
  all.append(name);
}

}  // namespace

void register_chat_completions(py::module_& module, py::list& all) {
  for (PyMethodDef* def = g_defs; def->ml_name != nullptr; ++def)
    add(module, all, def->ml_name, PyCFunction_NewEx(def, module.ptr(), module.attr("__name__").ptr()));
  // The type is created only once per process and reused whenever this function runs again. Each
  // run still adds it to the module under a fresh reference.
  if (g_stream_type == nullptr) {
    g_stream_type = new_class("orvane_tessil.ChatCompletionStream", sizeof(StreamObject),
                              {{Py_tp_new, reinterpret_cast<void*>(&stream_new)},
                               {Py_tp_dealloc, reinterpret_cast<void*>(&stream_dealloc)},
                               {Py_tp_methods, g_stream_methods},
                               {Py_tp_getset, g_stream_getset}},
                              kStreamDoc);
  }
  // Py_NewRef because `add` steals one reference, while g_stream_type keeps its own for later
  // runs.
  add(module, all, "ChatCompletionStream", Py_NewRef(reinterpret_cast<PyObject*>(g_stream_type)));
}

}  // namespace orvane_py
