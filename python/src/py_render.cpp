// The render functions render_qrn3/4/5: a config dict walked once into the
// library's value tree, which the library reads and renders.
#include <string>
#include <string_view>
#include <utility>

#include "py_errors.hpp"
#include "py_functions.hpp"
#include "py_limits.hpp"
#include "py_support.hpp"
#include "py_value_tree.hpp"
#include "tessil/render.hpp"

namespace orvane_py {

namespace {

// The one `config` argument, which must be a dict; hands back the
// keyword-only `limits` (NULL when not given).
PyObject* config_argument(const char* function, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                          PyObject** limits) {
  PyObject* a[2];
  // This check runs before parsing, so an extra positional argument gets the plain count message.
  // For example, render_qrn3(cfg, {}) raises "render_qrn3() takes at most 1 positional argument (2
  // given)".
  keyword_only_after(function, nargs, 1);
  // `config` is the one required parameter; `limits` stays null in its slot when it is not given.
  parse_arguments(function, {"config", "limits"}, 1, args, nargs, kwnames, a);
  *limits = a[1];
  // Only a dict is accepted. Any other value raises TypeError before the config is walked.
  if (!PyDict_Check(a[0])) {
    PyErr_Format(PyExc_TypeError, "%s() argument 'config' must be dict, not %s", function,
                 type_name(a[0]));
    throw PythonError{};
  }
  return a[0];
}

// Whether some message of the config is in the chat-completions shape (a
// string `content`, or the role "assistant"), which these functions do not
// read but render_chat_completions does.
bool has_chat_completions_messages(PyObject* config) {
  // PyDict_GetItemString returns a borrowed reference, or null when the key is missing.
  PyObject* messages = PyDict_GetItemString(config, "messages");  // borrowed
  // When messages is not a list, its shape cannot be judged, so no hint is given.
  if (messages == nullptr || !PyList_Check(messages)) return false;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(messages); ++i) {
    PyObject* message = PyList_GET_ITEM(messages, i);
    // Entries that are not dicts are skipped; one message in that shape is enough to give the
    // hint.
    if (!PyDict_Check(message)) continue;
    PyObject* content = PyDict_GetItemString(message, "content");
    // A string content, as in {"role": "user", "content": "hi"}, is the chat-completions shape.
    if (content != nullptr && PyUnicode_Check(content)) return true;
    PyObject* role = PyDict_GetItemString(message, "role");
    if (role != nullptr && PyUnicode_Check(role) && PyUnicode_CompareWithASCIIString(role, "assistant") == 0)
      return true;
  }
  return false;
}

// The library's text, and for a message in the shape every chat client
// sends, the function that takes it: newcomers try that shape first.
[[noreturn]] void raise_config_error(const tessil::TessilError& error, const char* function, PyObject* config) {
  std::string message = "Invalid config: " + error.message;
  // The hint is added only when the library's error points into messages and some message has the
  // chat-completions shape; every other config error keeps its plain text.
  if (error.message.find("messages[") != std::string::npos && has_chat_completions_messages(config)) {
    // Drops the "render_" prefix from the function name, so "render_qrn4" becomes "qrn4" and the
    // hint reads render_chat_completions(request, "qrn4").
    const std::string_view format = std::string_view(function).substr(std::string_view("render_").size());
    message += "; messages in the chat-completions shape (string content, role \"assistant\") are read by "
               "render_chat_completions(request, \"" + std::string(format) + "\")";
  }
  raise(config_error_type(), message);
}

using Tree = tessil::ValueTree;
using RenderTree = tessil::Result<std::string, tessil::TreeRenderError> (*)(const Tree&, Tree::Node,
                                                                              const tessil::JinjaLimits&);
// A reader that only checks the options and does not render. It is used to report a bad config
// even when `limits` is also bad.
template <class Options>
using ReadTree = tessil::Result<Options, tessil::TessilError> (*)(const Tree&, Tree::Node);

// Walks the config into a tree (a value JSON cannot hold raises as the JSON
// conversion does, a ValueError as ConfigError) and renders it. A config
// that cannot be read is reported before bad `limits`, as always: only then
// is it read on its own.
template <class Options>
PyObject* render_config(const char* function, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                        RenderTree render, ReadTree<Options> read) {
  PyObject* limits_object = nullptr;
  PyObject* dict = config_argument(function, args, nargs, kwnames, &limits_object);
  PyValueTree tree;
  // Zero is only a placeholder until build returns the real root node.
  Tree::Node root = 0;
  try {
    root = tree.build(dict, "Invalid config: ");
  } catch (const PythonError&) {
    retype_value_error(config_error_type());
  }
  tessil::JinjaLimits limits;
  try {
    // Limits are read after the tree is built, so a bad config can be checked first.
    limits = limits_argument(limits_object, function);
  } catch (const PythonError&) {
    // When `limits` is bad, the config is read on its own. If that read fails, the pending limits
    // error is cleared and the config error raised instead; otherwise `throw` re-raises the limits
    // error.
    if (auto options = read(tree.tree(), root); !options) {
      PyErr_Clear();
      raise_config_error(options.error(), function, dict);
    }
    throw;
  }
  // The render reads the options from the tree as well, so a read failure can still surface here,
  // marked by `failure.read`.
  auto prompt = render(tree.tree(), root, limits);
  if (!prompt) {
    const tessil::TreeRenderError& failure = prompt.error();
    // A read failure is reported like any config error, including the chat-completions hint.
    if (failure.read) raise_config_error(failure.error, function, dict);
    std::string message = "Render error: " + failure.error.display();
    const auto kind = failure.error.kind;
    // Only Liquid and Jinja errors carry a template position, so only they become TemplateError;
    // every other failure is raised as RenderError.
    if (kind == tessil::ErrorKind::Liquid || kind == tessil::ErrorKind::Jinja)
      raise_template_error(message, failure.error.position);
    raise(render_error_type(), message);
  }
  return checked(new_str(*prompt));
}

#define ORVANE_FASTCALL(name) \
  PyObject* name(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames)

ORVANE_FASTCALL(render_qrn3) {
  return guarded([&] {
    return render_config<tessil::RenderQrn3Options>("render_qrn3", args, nargs, kwnames, tessil::render_qrn3,
                                                    tessil::read_render_qrn3_options);
  });
}

ORVANE_FASTCALL(render_qrn4) {
  return guarded([&] {
    return render_config<tessil::RenderQrn4Options>("render_qrn4", args, nargs, kwnames, tessil::render_qrn4,
                                                    tessil::read_render_qrn4_options);
  });
}

// render_qrn5 uses the Qrn4 options type and reader and differs only in its render function, so
// its config takes the same keys as render_qrn4.
ORVANE_FASTCALL(render_qrn5) {
  return guarded([&] {
    return render_config<tessil::RenderQrn4Options>("render_qrn5", args, nargs, kwnames, tessil::render_qrn5,
                                                    tessil::read_render_qrn4_options);
  });
}

#undef ORVANE_FASTCALL

// What the three render functions' docs end with.
#define RENDER_DOC_TAIL                                                                                   \
  "`limits` (a dict: max_memory_bytes, max_output_bytes, max_steps, max_loop_iterations,\n"            \
  "max_depth, max_range_items, max_work_bytes; each optional) bounds a Jinja render;\n"                \
  "docs/engines.md gives the defaults.\n\n"                                                            \
  "Returns the prompt (str). Raises TypeError when `config` is not a dict, ConfigError\n"              \
  "\"Invalid config: ...\" when it cannot be read and RenderError \"Render error: ...\" when\n"         \
  "rendering fails (TemplateError, with the template's `line`, `column` and `name`,\n"    \
  "when the template does).\n"               \
  "Every key is described, with a complete example, in docs/requests.md."

// Three entries and a null entry at the end. Each docstring starts with the text signature, which
// shows `limits` as keyword-only, the same rule that keyword_only_after enforces.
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

// g_defs has static storage, so the returned pointer stays valid for the whole program, as module
// registration needs.
PyMethodDef* render_function_defs() { return g_defs; }

}  // namespace orvane_py
