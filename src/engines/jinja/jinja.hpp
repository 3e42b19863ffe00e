// Our Jinja template engine: public entry point.
//
// Configured as the library's prompt templates need it: trim_blocks and
// lstrip_blocks on, keep_trailing_newline off, no auto-escaping, lenient
// undefined values, loop controls (break / continue), and the library's own
// `tojson` filter (compact JSON with Python-style spacing). Data flow:
// lexer -> parser (AST) -> interpreter; see syntax/lexer.hpp, syntax/parser.hpp,
// vm/renderer.hpp. Templates written for Python Jinja2 render as Jinja2 renders
// them; the deliberate differences and the limits that keep a hostile
// template from crashing or hanging the process (`Limits` below sets those of
// one render) are listed in one place, docs/engines.md ("Deliberate
// differences from Python Jinja2", "Limits"), so that the list cannot drift.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "engines/jinja/environment.hpp"
#include "tessil/jinja_limits.hpp"
#include "tessil/result.hpp"

namespace tessil {
class ValueTree;  // tessil/value_tree.hpp
}  // namespace tessil

namespace tessil::jinja {

struct Error {
  // Human-readable text in the manner of Jinja2, with the line where it
  // applies (e.g. "unexpected end of template (line 4)"). A failure raised
  // by the template with raise_exception(message) carries exactly that
  // message.
  std::string message;
  // The same position as data: the line (from 1; 0 when none applies), the
  // column in characters (from 1; 0 when unknown: the parser knows it for
  // most syntax errors, the interpreter only knows lines) and the name of
  // the template.
  int line = 0;
  int column = 0;
  std::string name;
};

// What one render may use. Every limit fails the render with an error that
// names it; the defaults sit far above what real chat templates need.
// Servers rendering templates they did not write may lower them; fuzzers
// lower them so that an input hitting one costs little.
struct Limits {
  // Live bytes of the strings, lists and maps the render builds (its
  // context not included) plus its output.
  std::size_t max_memory_bytes = std::size_t{64} << 20;
  // Size of the rendered text and of any single string value.
  std::size_t max_output_bytes = std::size_t{32} << 20;
  // Statements and expressions evaluated.
  std::uint64_t max_steps = 100000000;
  // Iterations of all `for` loops together (and characters of strings
  // taken one by one).
  std::uint64_t max_loop_iterations = 1000000;
  // Nested evaluation: statements, expressions and macro calls together.
  int max_depth = 1000;
  // Items one `range` may produce.
  std::int64_t max_range_items = 100000;
  // Bytes copied into new values plus the size of every value an operation
  // reads.
  std::uint64_t max_work_bytes = std::uint64_t{1} << 30;
};

// The defaults with the fields a caller set (tessil::JinjaLimits, the form
// the library's public API takes them in) put over them; values past what a
// field can hold are clamped to its largest.
Limits limits_with(const JinjaLimits& given) noexcept;

// A parsed template; immutable, so one may be rendered from several threads.
class Template;

// Parses `source`. Fast enough to run on every call (no regular
// expressions, one pass). `name` is kept with the template.
Result<std::shared_ptr<const Template>, Error> parse(std::string_view source,
                                                     std::string_view name = "chat_template.jinja");

// The same in another environment (environment.hpp); the template keeps it
// for its renders. parse() above uses Environment::quorin().
Result<std::shared_ptr<const Template>, Error> parse(std::string_view source, std::string_view name,
                                                     const Environment& environment);

// Parsing is a third of the work of a render with a template of typical
// size, and a serving stack sends the same template with every request: the
// process keeps the parses of the most recently used texts, so that a text
// met again is not parsed again. parse_kept() is parse() through that cache,
// keyed by the exact text, name and environment. The cache is bounded (see
// below), so a stream of distinct templates cannot grow memory; a text that
// fails to parse is not kept, and every call reports the error afresh. A
// parse is immutable, so keeping one is invisible to callers except in time.
// Thread-safe. Longer texts than kKeptTemplateBytes are parsed on every
// call; a parse takes about seven times its text in memory, so the cache
// holds at most about 8 MiB.
inline constexpr std::size_t kKeptTemplates = 16;
inline constexpr std::size_t kKeptTemplateBytes = 256 * 1024;
inline constexpr std::size_t kKeptTotalBytes = 1024 * 1024;
Result<std::shared_ptr<const Template>, Error> parse_kept(std::string_view source, std::string_view name,
                                                          const Environment& environment);
// Test hooks: empties the cache; tells whether a parse is in it now.
void clear_kept_templates();
bool template_kept(std::string_view source, std::string_view name, const Environment& environment);

// Whether the template could read the top-level variable `name`: false when
// its source never names it, so that a host may leave such a value out of
// the context unconverted (the render would never look at it).
bool reads_variable(const Template& tmpl, std::string_view name) noexcept;

// The keys by which the template can reach into the maps that are items of
// the top-level list `name` (a conversation's messages), when its syntax
// tree shows that it reads them through constant keys only (m['role'],
// m.role); none when it may need a whole map (printing, iterating, `in`,
// tests, filters, methods, passing one on...). A host may then build each
// such map with those keys alone: the render sees no difference.
std::optional<std::vector<std::string>> item_keys(const Template& tmpl, std::string_view name);

// Renders a parsed template with `context` (a JSON object whose keys are the
// template's top-level variables; anything else counts as empty). Renders
// share nothing: one template may be rendered from several threads at once.
Result<std::string, Error> render(const Template& tmpl, const nlohmann::ordered_json& context,
                                  const Limits& limits = {});

// The same with variables built as engine values (the engine's own form of
// the ContextBuilder below).
class Bindings;
Result<std::string, Error> render(const Template& tmpl, const nlohmann::ordered_json& context,
                                  const Bindings& bindings, const Limits& limits = {});

struct ItemValues;  // the meeting of handles and values, inside the engine

// Top-level variables built straight as engine values.
//
// A host that assembles a large context (a whole conversation, say) would
// otherwise build it as JSON, have the renderer convert that JSON and then
// free it again. A builder makes the lists and maps in one pass, into storage
// that lives as long as the builder and is freed in bulk. Its handles say
// nothing of how the engine lays values out: an Item is a scalar, a text or
// a list or map of this builder; a List or Map is one still being filled.
// Texts are borrowed unless the builder keeps them (text()); whatever a
// builder's values borrow must outlive every render that uses them.
class ContextBuilder {
 public:
  // Two words, so that it is passed and returned in registers: a host
  // converting its data makes and moves one per value.
  class Item {
   public:
    Item() noexcept : number_(0), tag_(tag(Type::None, 0)) {}  // none
    static Item boolean(bool b) noexcept { return Item(Type::Bool, b ? 1 : 0); }
    static Item integer(std::int64_t i) noexcept { return Item(Type::Int, i); }
    // Integers above INT64_MAX stay exact (the engine's integers span
    // [-2^63, 2^64)).
    static Item unsigned_integer(std::uint64_t u) noexcept {
      return Item(Type::Unsigned, static_cast<std::int64_t>(u));
    }
    static Item number(double d) noexcept {
      Item item(Type::Float, 0);
      item.real_ = d;
      return item;
    }
    // Text that outlives the builder (a literal, the caller's data).
    static Item borrowed(std::string_view text) noexcept {
      Item item(Type::Text, 0);
      item.data_ = text.data();
      item.tag_ = tag(Type::Text, text.size());
      return item;
    }

   private:
    friend class ContextBuilder;
    friend struct ItemValues;
    enum class Type : std::uint8_t { None, Bool, Int, Unsigned, Float, Text, List, Map };
    Item(Type type, std::int64_t number) noexcept : number_(number), tag_(tag(type, 0)) {}
    // The type sits in the top byte of the tag, a text's size below it (no
    // text comes near 2^56 bytes).
    static constexpr std::uint64_t tag(Type type, std::size_t size) noexcept {
      return static_cast<std::uint64_t>(type) << 56 | static_cast<std::uint64_t>(size);
    }
    Type type() const noexcept { return static_cast<Type>(tag_ >> 56); }
    std::size_t size() const noexcept { return static_cast<std::size_t>(tag_ & ((std::uint64_t{1} << 56) - 1)); }
    union {
      std::int64_t number_;
      double real_;
      void* object_;
      const char* data_;
    };
    std::uint64_t tag_;
  };

  // A list or map being filled: push / add to it, then take its item().
  template <Item::Type kType>
  class Filling {
   public:
    Item item() const noexcept { return ContextBuilder::object_item(kType, object_); }

   private:
    friend class ContextBuilder;
    explicit Filling(void* object) noexcept : object_(object) {}
    void* object_;
  };
  using List = Filling<Item::Type::List>;
  using Map = Filling<Item::Type::Map>;
  // A map entry; the key is borrowed (a literal, or text that outlives the
  // builder).
  struct Entry {
    std::string_view key;
    Item value;
  };

  // A map entry whose key is any item (a host's mapping may have keys that
  // are not text).
  struct Pair {
    Item key;
    Item value;
  };

  ContextBuilder();
  ~ContextBuilder();
  ContextBuilder(const ContextBuilder&) = delete;
  ContextBuilder& operator=(const ContextBuilder&) = delete;

  // Text the builder keeps (moved in: no copy of the characters).
  Item text(std::string text);
  // A JSON value converted into the builder; its strings are borrowed, so
  // `json` must outlive the builder. Nesting deeper than the engine allows
  // makes the render fail with the engine's error.
  Item json(const nlohmann::ordered_json& json);
  // The same for a JSON value the builder keeps.
  Item json(nlohmann::ordered_json&& json);

  // An empty list with room for `capacity` items, to fill. A tuple prints
  // with parentheses, as Python prints one.
  List list(std::size_t capacity, bool tuple = false);
  void push(List list, const Item& item);
  // A complete map, entries in this order.
  Item map(std::initializer_list<Entry> entries);
  // An empty map with room for `capacity` entries, to fill in order (keys
  // are not checked for repeats: the host's own mapping has none).
  Map map(std::size_t capacity);
  void add(Map map, const Item& key, const Item& value);
  // A complete list or map made in one step from items the host gathered
  // (entries in this order, keys not checked for repeats), complete from
  // then on with everything under it: the cheapest way for a host
  // converting its data bottom-up, one call per container instead of one
  // per item.
  Item list_of(std::span<const Item> items, bool tuple = false);
  Item map_of(std::span<const Pair> pairs);
  // A host's value tree (tessil/value_tree.hpp) from `node` down, complete,
  // made in one pass with no handles in between; its texts and keys are
  // borrowed from the tree's.
  Item tree(const ValueTree& tree, std::uint32_t node);

  // Lists and maps nest at most this deep in a render; a host converting its
  // own data stops there (which also stops a container that holds itself).
  static constexpr std::size_t kMaxDepth = 512;

  // Binds the top-level variable `name` (which must outlive the builder) to
  // `item`, which is complete from now on; it hides a key of the same name
  // in the render's JSON context. A later binding of the name replaces it.
  void bind(std::string_view name, const Item& item);

 private:
  friend struct ItemValues;
  friend Result<std::string, Error> render(const Template&, const nlohmann::ordered_json&,
                                           const ContextBuilder&, const Limits&);
  static Item object_item(Item::Type type, void* object) noexcept {
    Item item(type, 0);
    item.object_ = object;
    return item;
  }

  std::unique_ptr<Bindings> values_;
};

// Renders with the variables of `values` over `context`; fails first with
// any error met while building them. `values` must outlive the call.
Result<std::string, Error> render(const Template& tmpl, const nlohmann::ordered_json& context,
                                  const ContextBuilder& values, const Limits& limits = {});

}  // namespace tessil::jinja
