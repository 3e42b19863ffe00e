// The chat-completions layer in Python: requests as dicts in, chunks and
// completions as dicts out (no JSON text in between).
//
//   render_chat_completions(request, format) -> str
//   chat_completion_from_output(request, format, output, ...) -> dict
//   ChatCompletionStream(request, format, ...): write(token) -> list[dict],
//       finish(...) -> dict, id
//
// Registered from the module init through register_chat_completions. Every
// entry runs under `guarded`, so no C++ exception reaches the interpreter.
#include <optional>
#include <string>

#include <pybind11/stl.h>

#include "py_json.hpp"
#include "py_support.hpp"
#include "tessil/chat_completions.hpp"

namespace orvane_py {

namespace {

// A new Python value for a JSON value: dict, list, str, int, float, bool, None.
py::object to_python(const tessil::Json& v) {
  switch (v.type()) {
    case tessil::Json::value_t::object: {
      py::dict d;
      for (const auto& [k, item] : v.items()) d[py::reinterpret_steal<py::object>(checked(new_str(k)))] = to_python(item);
      return std::move(d);
    }
    case tessil::Json::value_t::array: {
      py::list l;
      for (const auto& item : v) l.append(to_python(item));
      return std::move(l);
    }
    case tessil::Json::value_t::string:
      return py::reinterpret_steal<py::object>(checked(new_str(v.get_ref<const std::string&>())));
    case tessil::Json::value_t::boolean: return py::bool_(v.get<bool>());
    case tessil::Json::value_t::number_unsigned:
      return py::reinterpret_steal<py::object>(checked(new_u64(v.get<std::uint64_t>())));
    case tessil::Json::value_t::number_integer: return py::int_(v.get<std::int64_t>());
    case tessil::Json::value_t::number_float: return py::float_(v.get<double>());
    default: return py::none();
  }
}

// Runs `body` (returning a py::object) under the module's failure guard.
template <class Body>
py::object run(Body&& body) {
  PyObject* out = guarded([&]() -> PyObject* { return body().release().ptr(); });
  if (out == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(out);
}

tessil::ChatRequest read_request(PyObject* request, const std::string& format) {
  const auto chosen = tessil::chat_format_from_name(format);
  if (!chosen) raise(PyExc_ValueError, "Invalid format: '" + format + "', expected one of: qrn3, qrn4, qrn5");
  if (!PyDict_Check(request)) {
    PyErr_Format(PyExc_TypeError, "argument 'request' must be dict, not %s", type_name(request));
    throw PythonError{};
  }
  auto read = tessil::read_chat_request(to_json(request, "Invalid request: "), *chosen);
  if (!read) raise(PyExc_ValueError, "Invalid request: " + read.error().message);
  return std::move(*read);
}

std::optional<tessil::ChatUsage> read_usage(const py::object& usage) {
  if (usage.is_none()) return std::nullopt;
  if (!PyDict_Check(usage.ptr())) raise(PyExc_TypeError, "argument 'usage' must be dict or None");
  const tessil::Json u = to_json(usage.ptr(), "Invalid usage: ", "usage");
  tessil::ChatUsage out;
  for (const auto& [k, v] : u.items()) {
    if (!v.is_number_unsigned() && !(v.is_number_integer() && v.get<std::int64_t>() >= 0))
      raise(PyExc_ValueError, "Invalid usage: `" + k + "` must be a non-negative int");
    if (k == "prompt_tokens") out.prompt_tokens = v.get<std::uint64_t>();
    else if (k == "completion_tokens") out.completion_tokens = v.get<std::uint64_t>();
    else raise(PyExc_ValueError, "Invalid usage: unknown key `" + k + "` (prompt_tokens, completion_tokens)");
  }
  return out;
}

tessil::ChatCompletionSettings settings(const std::optional<std::string>& id, const std::optional<std::string>& model,
                                        std::int64_t created, std::uint64_t seed) {
  return {id.value_or(""), model.value_or(""), created, seed};
}

}  // namespace

void register_chat_completions(py::module_& module, py::list& all) {
  module.def(
      "render_chat_completions",
      [](py::object request, std::string format) {
        return run([&] {
          const tessil::ChatRequest r = read_request(request.ptr(), format);
          auto prompt = tessil::render_chat_request(r);
          if (!prompt) raise(PyExc_ValueError, "Render error: " + prompt.error().display());
          return py::reinterpret_steal<py::object>(checked(new_str(*prompt)));
        });
      },
      py::arg("request"), py::arg("format"),
      "Render the prompt of a chat-completions request (a dict) for format \"qrn3\", \"qrn4\" or \"qrn5\".\n\n"
      "Raises ValueError \"Invalid request: ...\" naming the key that cannot be mapped, or\n"
      "\"Render error: ...\".");
  all.append("render_chat_completions");

  module.def(
      "chat_completion_from_output",
      [](py::object request, std::string format, std::string output, bool hit_token_limit, py::object usage,
         std::optional<std::string> id, std::optional<std::string> model, std::int64_t created, std::uint64_t seed) {
        return run([&] {
          const tessil::ChatRequest r = read_request(request.ptr(), format);
          return to_python(tessil::chat_completion_from_output(r, output, hit_token_limit, read_usage(usage),
                                                               settings(id, model, created, seed)));
        });
      },
      py::arg("request"), py::arg("format"), py::arg("output"), py::kw_only(), py::arg("hit_token_limit") = false,
      py::arg("usage") = py::none(), py::arg("id") = py::none(), py::arg("model") = py::none(),
      py::arg("created") = 0, py::arg("seed") = 0,
      "Build one chat.completion dict from a complete model output.");
  all.append("chat_completion_from_output");

  py::class_<tessil::ChatCompletionStream>(module, "ChatCompletionStream",
                                           "Turns decoded tokens into chat.completion.chunk dicts.")
      .def(py::init([](py::object request, std::string format, std::optional<std::string> id,
                       std::optional<std::string> model, std::int64_t created, std::uint64_t seed) {
             std::optional<tessil::ChatCompletionStream> made;
             run([&] {
               made.emplace(read_request(request.ptr(), format), settings(id, model, created, seed));
               return py::none();
             });
             return std::make_unique<tessil::ChatCompletionStream>(std::move(*made));
           }),
           py::arg("request"), py::arg("format"), py::kw_only(), py::arg("id") = py::none(),
           py::arg("model") = py::none(), py::arg("created") = 0, py::arg("seed") = 0)
      .def(
          "write",
          [](tessil::ChatCompletionStream& s, py::str token) {
            return run([&] {
              std::string text = std::move(utf8_of(token.ptr())).take();
              py::list out;
              for (const tessil::Json& chunk : s.write(text)) out.append(to_python(chunk));
              return py::object(std::move(out));
            });
          },
          py::arg("token"), "Feed one decoded token; returns the chunks it released (zero or one).")
      .def(
          "finish",
          [](tessil::ChatCompletionStream& s, bool hit_token_limit, py::object usage) {
            return run([&] { return to_python(s.finish(hit_token_limit, read_usage(usage))); });
          },
          py::kw_only(), py::arg("hit_token_limit") = false, py::arg("usage") = py::none(),
          "End the stream; returns the last chunk, with finish_reason and usage when given.")
      .def_property_readonly("id", [](const tessil::ChatCompletionStream& s) { return s.id(); });
  all.append("ChatCompletionStream");
}

}  // namespace orvane_py
