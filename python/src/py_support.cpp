/*
 * Helpers shared by the extension's C API code. They raise Python errors as the C++ PythonError
 * exception, create the InternalError class and other heap types, parse vectorcall arguments, and
 * convert between Python values and UTF-8 strings, unsigned 64-bit ints and bools. When an
 * argument or creation helper fails, it leaves a Python exception set and throws PythonError.
 * new_str and new_u64 instead return null, as the C API calls they wrap do.
 */
#include "py_support.hpp"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace orvane_py {

namespace {
// Null until create_internal_error_type succeeds. The reference is never released.
PyObject* g_internal_error = nullptr;
}  // namespace

void raise(PyObject* type, const std::string& message) {
  // Passed with its length: error texts may quote input holding NUL bytes,
  // which a C string would cut short. Invalid UTF-8 cannot stop the error
  // from being raised either.
  PyObject* text = PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace");
  // Decoding can still fail, for example when memory runs out. That error then stays set in place
  // of the intended one.
  if (text == nullptr) throw PythonError{};
  PyErr_SetObject(type, text);
  // PyErr_SetObject keeps its own reference to the message.
  Py_DECREF(text);
  throw PythonError{};
}

// Falls back to SystemError when the class was never created, so callers always get a usable
// exception type.
PyObject* internal_error_type() { return g_internal_error ? g_internal_error : PyExc_SystemError; }

void create_internal_error_type(PyObject* module) {
  g_internal_error = PyErr_NewExceptionWithDoc(
      "orvane_tessil.InternalError",
      "An internal failure of the library (a broken invariant), never caused by the input.\n\n"
      "Derives from BaseException, like SystemExit, so that `except Exception` in\n"
      "application code does not hide a library bug. Please report it.",
      PyExc_BaseException, nullptr);
  if (g_internal_error == nullptr) throw PythonError{};
  // The module keeps its own reference; ours lives as long as the process.
  if (PyModule_AddObjectRef(module, "InternalError", g_internal_error) < 0) throw PythonError{};
}

void keep_text_signature(PyTypeObject* type, const char* doc) {
  // The +1 copies the terminating NUL as well.
  const std::size_t size = std::strlen(doc) + 1;
  char* copy = static_cast<char*>(PyObject_Malloc(size));
  if (copy == nullptr) {
    PyErr_NoMemory();
    throw PythonError{};
  }
  std::memcpy(copy, doc, size);
  // Heap types own their tp_doc and release it with PyObject_Free.
  PyObject_Free(const_cast<char*>(type->tp_doc));
  type->tp_doc = copy;
  // Invalidates the type's cached attribute lookups so the new doc is seen.
  PyType_Modified(type);
}

PyTypeObject* new_class(const char* name, std::size_t basicsize, std::initializer_list<PyType_Slot> slots,
                        const char* doc) {
  // Callers pass neither Py_tp_doc nor the terminator. Both are appended here, and a terminator
  // inside `slots` would hide the doc slot that follows it.
  std::vector<PyType_Slot> all(slots);
  all.push_back({Py_tp_doc, const_cast<char*>(doc)});
  all.push_back({0, nullptr});
  // Lacks the DISALLOW_INSTANTIATION flag the result classes carry.
  PyType_Spec spec = {name, static_cast<int>(basicsize), 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE,
                      all.data()};
  auto* type = reinterpret_cast<PyTypeObject*>(checked(PyType_FromSpec(&spec)));
  // Runs after creation, overwriting the doc that PyType_FromSpec stored with the text exactly as
  // given.
  keep_text_signature(type, doc);
  return type;
}

const char* type_name(PyObject* value) { return Py_TYPE(value)->tp_name; }

// Example: names {a, b, c}, required 1, call f(1, c=2) leaves out = {1, null, 2}. f(1, a=2) fails
// with "multiple values", and f(b=2) fails because a is missing. The required names must be the
// first ones.
void parse_arguments(const char* function, std::initializer_list<const char*> names,
                     std::size_t required, PyObject* const* args, Py_ssize_t nargs,
                     PyObject* kwnames, PyObject** out) {
  const std::size_t count = names.size();
  // Every slot starts null, so a slot still null afterwards means that argument was not passed.
  for (std::size_t i = 0; i < count; ++i) out[i] = nullptr;
  if (static_cast<std::size_t>(nargs) > count) {
    PyErr_Format(PyExc_TypeError, "%s() takes at most %zu argument%s (%zd given)", function, count,
                 count == 1 ? "" : "s", nargs);
    throw PythonError{};
  }
  for (Py_ssize_t i = 0; i < nargs; ++i) out[i] = args[i];
  const Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
  for (Py_ssize_t k = 0; k < nkw; ++k) {
    PyObject* key = PyTuple_GET_ITEM(kwnames, k);
    std::size_t slot = count;
    std::size_t i = 0;
    for (const char* name : names) {
      // Compares against ASCII, so the names in `names` must be ASCII.
      if (PyUnicode_CompareWithASCIIString(key, name) == 0) {
        slot = i;
        break;
      }
      ++i;
    }
    if (slot == count) {
      PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", function, key);
      throw PythonError{};
    }
    if (out[slot] != nullptr) {
      PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%s'", function,
                   names.begin()[slot]);
      throw PythonError{};
    }
    // In the vectorcall layout, the keyword values follow the nargs positional ones in args, in
    // kwnames order.
    out[slot] = args[nargs + k];
  }
  for (std::size_t i = 0; i < required; ++i) {
    if (out[i] == nullptr) {
      PyErr_Format(PyExc_TypeError, "%s() missing required argument '%s' (pos %zu)", function,
                   names.begin()[i], i + 1);
      throw PythonError{};
    }
  }
}

namespace {

void append_utf8(std::string& out, Py_UCS4 c) {
  // Standard UTF-8 byte layout. For example, U+00E9 takes the two-byte branch: 0xC0|(0xE9>>6)
  // gives 0xC3, and 0x80|(0xE9&0x3F) gives 0xA9.
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

Utf8Text utf8_of(PyObject* str) {
  Utf8Text text;
  Py_ssize_t size = 0;
  // The UTF-8 buffer is cached inside the str object, so the view stays valid only while str is
  // alive.
  const char* data = PyUnicode_AsUTF8AndSize(str, &size);
  if (data != nullptr) {
    text.view_ = std::string_view(data, static_cast<std::size_t>(size));
    return text;
  }
  // Only lone surrogates make the encoding fail; anything else is a real error.
  if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) throw PythonError{};
  PyErr_Clear();
  const int kind = PyUnicode_KIND(str);
  const void* chars = PyUnicode_DATA(str);
  const Py_ssize_t length = PyUnicode_GET_LENGTH(str);
  // Two bytes per character is only a first guess; appending grows the string past it as needed.
  text.owned_.reserve(static_cast<std::size_t>(length) * 2);
  for (Py_ssize_t i = 0; i < length; ++i) {
    Py_UCS4 c = PyUnicode_READ(kind, chars, i);
    if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
    append_utf8(text.owned_, c);
  }
  // The view points into owned_, in place of the cached buffer used on the fast path.
  text.view_ = text.owned_;
  return text;
}

namespace {

[[noreturn]] void wrong_type(ArgName where, const char* expected, PyObject* value) {
  PyErr_Format(PyExc_TypeError, "%s() argument '%s' must be %s, not %s", where.function, where.argument, expected,
               type_name(value));
  throw PythonError{};
}

}  // namespace

Utf8Text str_argument(PyObject* value, ArgName where) {
  // PyUnicode_Check accepts str subclasses too.
  if (!PyUnicode_Check(value)) {
    wrong_type(where, "str", value);
  }
  return utf8_of(value);
}

std::vector<std::string> str_sequence_argument(PyObject* value, ArgName where) {
  // A str is itself a sequence of str; taking it would split it into characters.
  if (PyUnicode_Check(value) || PyBytes_Check(value) || PyByteArray_Check(value) ||
      !PySequence_Check(value) || PyDict_Check(value)) {
    // bytes and bytearray, which are sequences of ints, are refused too, as are dicts.
    wrong_type(where, "a sequence of str", value);
  }
  py::object fast = py::reinterpret_steal<py::object>(
      checked(PySequence_Fast(value, "argument must be a sequence")));
  const Py_ssize_t size = PySequence_Fast_GET_SIZE(fast.ptr());
  PyObject** items = PySequence_Fast_ITEMS(fast.ptr());
  std::vector<std::string> out;
  out.reserve(static_cast<std::size_t>(size));
  for (Py_ssize_t i = 0; i < size; ++i) {
    if (!PyUnicode_Check(items[i])) {
      PyErr_Format(PyExc_TypeError, "%s() argument '%s' must be a sequence of str, but item %zd is %s",
                   where.function, where.argument, i, type_name(items[i]));
      throw PythonError{};
    }
    // Each item goes through utf8_of, so lone surrogates are replaced here too.
    out.push_back(utf8_of(items[i]).take());
  }
  return out;
}

std::uint64_t u64_argument(PyObject* value, ArgName where) {
  // Accepts int, bool and anything with __index__. A float gives TypeError, which is reworded
  // below.
  py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(value));
  if (!index) {
    // Only TypeError is reworded; any other failure inside __index__ propagates as it is.
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw PythonError{};
    PyErr_Clear();
    wrong_type(where, "int", value);
  }
  const unsigned long long result = PyLong_AsUnsignedLongLong(index.ptr());
  // A result of -1 is also the valid value 2**64 - 1, so only a set error marks failure.
  if (result == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
    // Negative or too-large values, for example -1 or 2**64, give OverflowError, which is reworded
    // with the allowed range.
    if (!PyErr_ExceptionMatches(PyExc_OverflowError)) throw PythonError{};
    PyErr_Clear();
    PyErr_Format(PyExc_OverflowError,
                 "%s() argument '%s' is out of range: expected an int from 0 to 2**64 - 1, got %R",
                 where.function, where.argument, index.ptr());
    throw PythonError{};
  }
  return result;
}

bool bool_argument(PyObject* value, ArgName where) {
  // Only True or False passes; 0 and 1 are refused.
  if (!PyBool_Check(value)) {
    wrong_type(where, "bool", value);
  }
  return value == Py_True;
}

namespace {

// Copies `n` bytes and tells whether all of them are ASCII, in one pass: the
// library's texts (prompts above all) are mostly ASCII, and for those this
// is all a str needs, where the decoder would look at each byte again.
bool copy_ascii(unsigned char* dst, const char* src, std::size_t n) {
  std::size_t i = 0;
#if defined(__SSE2__)
  // Processes 64-byte blocks, then the rest byte by byte. For example, n = 100 gives one block
  // plus 36 scalar bytes. movemask gathers the top bit of each byte, so any byte of 0x80 or above
  // makes the mask nonzero. dst may be left partly written when this returns false.
  for (; i + 64 <= n; i += 64) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 32));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 48));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), a);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i + 16), b);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i + 32), c);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i + 48), d);
    // Checked per block: a text that is not ASCII is given up where it shows.
    if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d))) != 0) return false;
  }
#endif
  unsigned char high = 0;
  for (; i < n; ++i) {
    const auto c = static_cast<unsigned char>(src[i]);
    dst[i] = c;
    high |= c;
  }
  // Every tail byte was ORed into high, so high stays below 0x80 only when all of them were ASCII.
  return high < 0x80;
}

}  // namespace

PyObject* new_str(std::string_view utf8) {
  // Short texts are not worth a second attempt when they turn out not to be
  // ASCII; the decoder is quick on them anyway.
  if (utf8.size() >= 64) {
    // A maximum character of 127 makes a compact ASCII str with one byte per character, which
    // copy_ascii fills directly.
    PyObject* s = PyUnicode_New(static_cast<Py_ssize_t>(utf8.size()), 127);
    if (s == nullptr) return nullptr;
    if (copy_ascii(PyUnicode_1BYTE_DATA(s), utf8.data(), utf8.size())) return s;
    // Not ASCII: the partly filled str is dropped, and the decoder below builds a str of the right
    // kind.
    Py_DECREF(s);
  }
  // "replace" turns invalid UTF-8 into U+FFFD instead of failing.
  return PyUnicode_DecodeUTF8(utf8.data(), static_cast<Py_ssize_t>(utf8.size()), "replace");
}

// Covers the whole uint64 range, 0 to 2**64 - 1.
PyObject* new_u64(std::uint64_t value) { return PyLong_FromUnsignedLongLong(value); }

}  // namespace orvane_py
