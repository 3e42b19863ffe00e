#include <memory>
#include <string>
#include <utility>

#include "prompt/request/record_tables.hpp"
#include "py_config_node.hpp"
#include "py_errors.hpp"
#include "py_functions.hpp"
#include "py_json.hpp"
#include "py_limits.hpp"
#include "py_support.hpp"
#include "py_template_fields.hpp"
#include "tessil/render.hpp"

namespace orvane_py {

namespace {

// The config dict as the readers take it, with its additional_template_fields
// possibly already converted into engine values (py_template_fields.hpp).
struct Config {
  tessil::Json json;
  std::shared_ptr<tessil::TemplateFieldValues> fields;
};

PyObject* interned(const char* text) {
  PyObject* s = PyUnicode_InternFromString(text);
  if (s == nullptr) throw PythonError{};
  return s;
}

// The config without its additional_template_fields as JSON, and those
// fields as engine values; false (no error set) when any value needs the
// JSON path's verdict.
bool convert_split(PyObject* dict, PyObject* fields_key, Config& out) {
  tessil::Json json = tessil::Json::object();
  auto& entries = static_cast<tessil::Json::object_t::Container&>(json.get_ref<tessil::Json::object_t&>());
  entries.reserve(static_cast<std::size_t>(PyDict_GET_SIZE(dict)));
  Py_ssize_t pos = 0;
  PyObject *k, *v;
  while (PyDict_Next(dict, &pos, &k, &v)) {
    if (!PyUnicode_Check(k)) return false;
    Py_ssize_t size = 0;
    const char* name = PyUnicode_AsUTF8AndSize(k, &size);
    if (name == nullptr) {
      PyErr_Clear();
      return false;
    }
    if (std::string_view(name, static_cast<std::size_t>(size)) == "additional_template_fields") continue;
    try {
      tessil::Json value = to_json(v, "", name);
      entries.emplace_back(std::string(name, static_cast<std::size_t>(size)), std::move(value));
    } catch (const PythonError&) {
      PyErr_Clear();
      return false;
    }
  }
  PyObject* fields = PyDict_GetItemWithError(dict, fields_key);
  if (fields == nullptr) return false;
  out.fields = template_field_values(fields);
  if (!out.fields) return false;
  out.json = std::move(json);
  return true;
}

// The one `config` argument, which must be a dict; hands back the
// keyword-only `limits` (NULL when not given).
PyObject* config_argument(const char* function, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                          PyObject** limits) {
  PyObject* a[2];
  keyword_only_after(function, nargs, 1);
  parse_arguments(function, {"config", "limits"}, 1, args, nargs, kwnames, a);
  *limits = a[1];
  if (!PyDict_Check(a[0])) {
    PyErr_Format(PyExc_TypeError, "%s() argument 'config' must be dict, not %s", function,
                 type_name(a[0]));
    throw PythonError{};
  }
  return a[0];
}

// The additional_template_fields of `config` when they are to skip JSON:
// caller fields bound for a Jinja render are converted once, straight into
// engine values (a large context, a conversation for the caller's own
// template). The readers never see them then, which changes nothing: a dict
// is what they accept there, and the conversion refuses the same values as
// to_json. `jinja` says whether the render takes the Jinja path whatever the
// config says (qrn5); qrn3 and qrn4 take it when "use_jinja" is True.
PyObject* split_fields(PyObject* config, bool jinja) {
  static PyObject* const kFields = interned("additional_template_fields");
  static PyObject* const kUseJinja = interned("use_jinja");
  PyObject* fields = PyDict_GetItemWithError(config, kFields);
  if (fields == nullptr && PyErr_Occurred()) throw PythonError{};
  if (fields == nullptr || !PyDict_Check(fields) || PyDict_GET_SIZE(fields) == 0) return nullptr;
  if (!jinja) {
    PyObject* use_jinja = PyDict_GetItemWithError(config, kUseJinja);
    if (use_jinja == nullptr && PyErr_Occurred()) throw PythonError{};
    jinja = use_jinja == Py_True;
  }
  return jinja ? fields : nullptr;
}

// The config as JSON for the JSON readers, with its split fields (if any)
// as engine values.
Config config_json(PyObject* dict, PyObject* fields) {
  static PyObject* const kFields = interned("additional_template_fields");
  Config config;
  if (fields != nullptr && convert_split(dict, kFields, config)) return config;
  config = Config{};
  try {
    config.json = to_json(dict, "Invalid config: ");
  } catch (const PythonError&) {
    retype_value_error(config_error_type());
  }
  return config;
}

template <class Options>
Options read_or_raise(tessil::Result<Options, tessil::TessilError>&& options) {
  if (!options) raise(config_error_type(), "Invalid config: " + options.error().message);
  return std::move(*options);
}

PyObject* prompt_or_raise(tessil::Result<std::string, tessil::TessilError>&& prompt) {
  if (!prompt) {
    std::string message = "Render error: " + prompt.error().display();
    const auto kind = prompt.error().kind;
    if (kind == tessil::ErrorKind::Liquid || kind == tessil::ErrorKind::Jinja) raise_template_error(message);
    raise(render_error_type(), message);
  }
  return checked(new_str(*prompt));
}

// Reads the config dict: straight into the options (py_config_node.hpp)
// when every value allows it, and otherwise through JSON as every other
// host, which accepts the same configs and raises the error of one that is
// refused. `read` is the options' table reader (record_tables.hpp).
template <class Options, class ReadNode>
Options read_config(PyObject* dict, PyObject* fields, ReadNode&& read,
                    tessil::Result<Options, tessil::TessilError> (*read_json)(const tessil::Json&)) {
  Options options;
  bool direct = false;
  try {
    tessil::prompt::ValueReader r("");
    direct = read(r, PyNode(dict, 0, fields != nullptr ? "additional_template_fields" : ""), options);
    if (direct && fields != nullptr) {
      options.template_field_values = template_field_values(fields);
      direct = options.template_field_values != nullptr;
    }
  } catch (const PythonError&) {
    PyErr_Clear();
    direct = false;
  }
  if (direct) return options;
  const Config config = config_json(dict, fields);
  options = read_or_raise(read_json(config.json));
  options.template_field_values = config.fields;
  return options;
}

constexpr auto read_qrn3 = [](tessil::prompt::ValueReader& r, const PyNode& v, tessil::RenderQrn3Options& o) {
  return tessil::prompt::read_qrn3(r, v, o);
};
constexpr auto read_qrn4 = [](tessil::prompt::ValueReader& r, const PyNode& v, tessil::RenderQrn4Options& o) {
  return tessil::prompt::read_qrn4(r, v, o);
};

#define ORVANE_FASTCALL(name) \
  PyObject* name(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames)

ORVANE_FASTCALL(render_qrn3) {
  return guarded([&] {
    PyObject* limits = nullptr;
    PyObject* dict = config_argument("render_qrn3", args, nargs, kwnames, &limits);
    auto options = read_config(dict, split_fields(dict, false), read_qrn3, tessil::read_render_qrn3_options);
    options.jinja_limits = limits_argument(limits, "render_qrn3");
    return prompt_or_raise(tessil::render_qrn3(options));
  });
}

ORVANE_FASTCALL(render_qrn4) {
  return guarded([&] {
    PyObject* limits = nullptr;
    PyObject* dict = config_argument("render_qrn4", args, nargs, kwnames, &limits);
    auto options = read_config(dict, split_fields(dict, false), read_qrn4, tessil::read_render_qrn4_options);
    options.jinja_limits = limits_argument(limits, "render_qrn4");
    return prompt_or_raise(tessil::render_qrn4(options));
  });
}

ORVANE_FASTCALL(render_qrn5) {
  return guarded([&] {
    PyObject* limits = nullptr;
    PyObject* dict = config_argument("render_qrn5", args, nargs, kwnames, &limits);
    auto options = read_config(dict, split_fields(dict, true), read_qrn4, tessil::read_render_qrn4_options);
    options.jinja_limits = limits_argument(limits, "render_qrn5");
    return prompt_or_raise(tessil::render_qrn5(options));
  });
}

#undef ORVANE_FASTCALL

template <class F>
PyCFunction as_cfunction(F f) {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f));
}

constexpr int kFast = METH_FASTCALL | METH_KEYWORDS;

// What the three render functions' docs end with.
#define RENDER_DOC_TAIL                                                                                   \
  "`limits` (a dict: max_memory_bytes, max_output_bytes, max_steps, max_loop_iterations,\n"            \
  "max_depth, max_range_items, max_work_bytes; each optional) bounds a Jinja render;\n"                \
  "docs/engines.md gives the defaults.\n\n"                                                            \
  "Returns the prompt (str). Raises TypeError when `config` is not a dict, ConfigError\n"              \
  "\"Invalid config: ...\" when it cannot be read and RenderError \"Render error: ...\" when\n"         \
  "rendering fails (TemplateError, with the template `line`, when the template does).\n"               \
  "Every key is described, with a complete example, in docs/requests.md."

PyMethodDef g_defs[] = {
    {"render_qrn3", as_cfunction(render_qrn3), kFast,
     "render_qrn3(config, *, limits=None)\n--\n\n"
     "Render a Quorin 3 prompt from a configuration dict.\n\n"
     "`config` holds the request: \"messages\" (required: a list of message dicts) and the\n"
     "optional keys \"documents\", \"available_tools\", \"dev_instruction\", \"safety_mode\",\n"
     "\"citation_quality\", \"reasoning_type\", \"skip_preamble\", \"response_prefix\",\n"
     "\"json_schema\", \"json_mode\", \"additional_template_fields\", \"escaped_special_tokens\",\n"
     "\"template\", \"template_id\", \"template_jinja\" and \"use_jinja\".\n\n"
     RENDER_DOC_TAIL},
    {"render_qrn4", as_cfunction(render_qrn4), kFast,
     "render_qrn4(config, *, limits=None)\n--\n\n"
     "Render a Quorin 4 prompt from a configuration dict.\n\n"
     "`config` holds the request: \"messages\" (required: a list of message dicts) and the\n"
     "optional keys \"documents\", \"available_tools\", \"dev_instruction\",\n"
     "\"platform_instruction\", \"grounding\", \"reasoning_type\", \"response_prefix\",\n"
     "\"json_schema\", \"json_mode\", \"additional_template_fields\", \"escaped_special_tokens\",\n"
     "\"template\", \"template_id\", \"template_jinja\" and \"use_jinja\".\n\n"
     RENDER_DOC_TAIL},
    {"render_qrn5", as_cfunction(render_qrn5), kFast,
     "render_qrn5(config, *, limits=None)\n--\n\n"
     "Render a Quorin 5 prompt from a configuration dict.\n\n"
     "Takes the same keys as render_qrn4 and always renders a Jinja template: the built-in\n"
     "\"qrn5\" unless \"template_id\" (\"qrn5\", \"qrn5-strict\", \"qrn5-no-escape\") or\n"
     "\"template_jinja\" says otherwise. Parse the answer with PyFilter.qrn5().\n\n"
     RENDER_DOC_TAIL},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

PyMethodDef* render_function_defs() { return g_defs; }

}  // namespace orvane_py
