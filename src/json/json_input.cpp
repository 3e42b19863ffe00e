#include "json/json_input.hpp"

#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/json_parse.hpp"

namespace tessil::json {
namespace {

// True when arrays and objects nest deeper than kMaxJsonDepth. Brackets
// inside strings do not count.
bool nests_too_deep(std::string_view text) noexcept {
  std::size_t depth = 0;
  bool in_string = false, escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxJsonDepth) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

// nlohmann's messages start with "[json.exception.<id>] "; the id is noise
// for our callers.
std::string parser_message(const char* what) {
  std::string m(what);
  if (!m.empty() && m[0] == '[') {
    const auto end = m.find("] ");
    if (end != std::string::npos) m.erase(0, end + 2);
  }
  return m;
}

// nlohmann takes a NUL byte outside a string for the end of the input, so it
// would accept "1\0junk" as 1 and drop the rest. Inside a string it refuses
// the raw byte itself, so after a successful parse any NUL byte is one of
// those: the text does not end with its value.
std::optional<TessilError> nul_after_value(std::string_view text) {
  const std::size_t nul = text.find('\0');
  if (nul == std::string_view::npos) return std::nullopt;
  return TessilError::json("syntax error at byte " + std::to_string(nul + 1) +
                           ": NUL byte after the JSON value; expected end of input");
}

struct DuplicateKey {
  std::string key;
};


// nlohmann's parse events, with one key set per open object, innermost
// last; a repeated key throws DuplicateKey when `refuse_repeats` is set.
template <class J>
typename J::parser_callback_t key_checker(std::vector<std::unordered_set<std::string>>& open_objects,
                                          bool refuse_repeats) {
  return [&open_objects, refuse_repeats](int, typename J::parse_event_t event, J& parsed) {
    if (!refuse_repeats) return true;
    switch (event) {
      case J::parse_event_t::object_start: open_objects.emplace_back(); break;
      case J::parse_event_t::object_end:
        if (!open_objects.empty()) open_objects.pop_back();
        break;
      case J::parse_event_t::key:
        if (!open_objects.empty() && !open_objects.back().insert(parsed.template get<std::string>()).second)
          throw DuplicateKey{parsed.template get<std::string>()};
        break;
      default: break;
    }
    return true;
  };
}

// The texts the fast reader declines: nlohmann reads them and words the
// error. It first reads into its sorted objects (a key costs a logarithmic
// look-up there, where an ordered object looks each key up linearly, which
// made a text of many keys quadratic to refuse); only a text that passes is
// read again into ordered objects (one the fast reader declined although
// valid: a number that underflows).
Result<Json, TessilError> parse_declined(std::string_view text, bool refuse_repeats) {
  if (nests_too_deep(text)) return unexpected(TessilError::json("recursion limit exceeded"));
  std::vector<std::unordered_set<std::string>> open_objects;
  try {
    // Read for its errors only; the value itself is not kept.
    const nlohmann::json checked =
        nlohmann::json::parse(text.begin(), text.end(), key_checker<nlohmann::json>(open_objects, refuse_repeats));
    static_cast<void>(checked);
    open_objects.clear();
    Json value = Json::parse(text.begin(), text.end(), key_checker<Json>(open_objects, refuse_repeats));
    if (auto error = nul_after_value(text)) return unexpected(std::move(*error));
    return value;
  } catch (const DuplicateKey& d) {
    return unexpected(TessilError::json("duplicate field `" + d.key + "`"));
  } catch (const nlohmann::json::exception& e) {
    return unexpected(TessilError::json(parser_message(e.what())));
  }
}

}  // namespace

Result<Json, TessilError> parse_json_text(std::string_view text) {
  // The fast reader takes the usual, valid texts. What it declines (errors,
  // too deep nesting, numbers out of double range) goes the nlohmann way,
  // which also words every error. A text the fast reader accepts nests no
  // deeper than kMaxJsonDepth, so the pre-scan is needed only after it.
  if (auto fast = json::fast_parse(text, kMaxJsonDepth)) return std::move(*fast);
  return parse_declined(text, false);
}

Result<Json, TessilError> parse_config_json(std::string_view text) {
  // A repeated key sends the text the nlohmann way too, for the message
  // naming the first one.
  bool repeated = false;
  if (auto fast = json::fast_parse(text, kMaxJsonDepth, &repeated); fast && !repeated) return std::move(*fast);
  return parse_declined(text, true);
}

}  // namespace tessil::json
