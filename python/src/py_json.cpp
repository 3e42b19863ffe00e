// Python values to JSON values: the module's walk (py_walk.hpp) under JSON's
// rules into a JSON tree.
#include "py_json.hpp"

#include <string>
#include <utility>

#include "py_support.hpp"
#include "py_walk.hpp"

namespace orvane_py {

namespace {

class JsonSink {
 public:
  using Out = tessil::Json;
  using Key = std::string;
  using List = tessil::Json;
  using Map = tessil::Json;

  Out none() { return nullptr; }
  Out boolean(bool b) { return b; }
  Out integer(long long i) { return static_cast<std::int64_t>(i); }
  Out unsigned_integer(unsigned long long u) { return static_cast<std::uint64_t>(u); }
  Out number(double d) { return d; }
  Out text(PyObject* o) { return tessil::Json(utf8_of(o).take()); }
  Key key(PyObject* o) { return utf8_of(o).take(); }

  List open_list(Py_ssize_t n) {
    tessil::Json out = tessil::Json::array();
    out.get_ref<tessil::Json::array_t&>().reserve(static_cast<std::size_t>(n));
    return out;
  }
  void put(List& list, Py_ssize_t, Out&& item) { list.get_ref<tessil::Json::array_t&>().push_back(std::move(item)); }
  Out close_list(List& list, bool) { return std::move(list); }

  Map open_map(Py_ssize_t n) {
    tessil::Json out = tessil::Json::object();
    entries(out).reserve(static_cast<std::size_t>(n));
    return out;
  }
  // Dict keys are unique, so entries are appended without the ordered map's
  // linear search for a repeat (which would make big dicts quadratic).
  void put(Map& map, Key&& key, Out&& value) { entries(map).emplace_back(std::move(key), std::move(value)); }
  Out close_map(Map& map) { return std::move(map); }

 private:
  static tessil::Json::object_t::Container& entries(tessil::Json& object) {
    return static_cast<tessil::Json::object_t::Container&>(object.get_ref<tessil::Json::object_t&>());
  }
};

}  // namespace

tessil::Json to_json(PyObject* value, const char* prefix, const char* root) {
  JsonSink sink;
  Walker<JsonRules, JsonSink> walker(sink);
  try {
    return walker.walk(value, 0);
  } catch (const WalkFailure&) {
    raise_refused(value, prefix, root);
  }
}

void raise_refused(PyObject* value, const char* prefix, const char* root) {
  JsonSink sink;
  Walker<Located<JsonRules>, JsonSink> walker(sink);
  try {
    walker.walk(value, 0);
  } catch (const WalkFailure& failure) {
    std::string message = prefix + failure.reason;
    const std::string where = failure.location(root);
    if (!where.empty()) message += " at " + where;
    raise(failure.type, message);
  }
  // The same walk refused it a moment ago and nothing has run since.
  raise(PyExc_SystemError, "a value refused once was accepted on a second walk");
}

}  // namespace orvane_py
