// Conformance over the corpus of real chat templates (corpus/, copied from
// the models' repositories; see corpus/README.md): every template is
// rendered with every conversation of corpus/contexts and with its own
// corpus/native_contexts entry where there is one, through the public API,
// and by Python Jinja2 set up as chat tooling sets it up
// (data/reference_render.py), in the same run. The outputs must be
// identical, or both renders must fail. strftime_now reads the same pinned
// instant on both sides.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include <nlohmann/json.hpp>

#include "tessil/chat_template.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kPinnedTime = 1767312000;  // 2026-01-02 00:00 UTC

// Cases that cannot match, as "template id/context name" -> reason. None.
const std::vector<std::pair<std::string, std::string>> kKnownDifferences = {};

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<fs::path> files_in(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

struct Row {
  std::string name;  // template id / context
  std::string tmpl;
  nlohmann::ordered_json context;
};

// Features of the environment the corpus uses little or not at all, checked
// against the same reference.
// clang-format off
const std::pair<const char*, const char*> kFeatureCases[] = {
  {"{{ none }}|{{ true }}|{{ false }}|{{ [none, true] }}|{{ x }}|{{ 1 == 1 }}", R"({"x":null})"},
  // `%` and `format` convert with Python's str here too, and the sandbox lets them run.
  {"{{ '%s|%r|%s|%5.1f' % (none, true, x, 2.25) }}|{{ '%(k)s' % {'k': false} }}|{{ none|format }}|{{ '%(a)s'|format(a=false) }}|{{ ('%s'|safe) % '<' }}|{{ '%s' % missing }}", R"({"x":null})"},
  // str.format runs as the sandbox runs it: attributes and items of fields are looked up as Jinja2 looks
  // them up (missing ones and unsafe ones are undefined), a field name with more than digits does not
  // count as manual numbering, and a markup format_map escapes.
  {"{{ '{m[1]}|{m[2]}|{0.role}|{0[content]}|{0.__class__}|{0.x!r}|{0[1]}|{l[5]}|{0.content.x}'.format(d, m={'1': 'one', 1: 'int'}, l=[1]) }}|{{ '{}{0.role}|{0.role}{}'.format(d, 'b') }}|{{ ('{k}'|safe).format_map({'k': '&'}) }}", R"({"d":{"role":"user","content":"hi"}})"},
  {"{{ '{.role}'.format(d) }}", R"({"d":{"role":"user"}})"},
  {"{{ d | tojson }}|{{ d | tojson(indent=2) }}|{{ d | tojson(indent='\t', sort_keys=true) }}", R"({"d":{"b":[1,{"z":"é\u2028"}],"a":[],"c":{},"e":"\ud83d\ude00<>&'/"}})"},
  {"{{ d | tojson(ensure_ascii=true) }}|{{ d | tojson(separators=(',', ':')) }}|{{ d | tojson(indent=0) }}|{{ 1.5 | tojson }}|{{ [1, (2, 3)] | tojson(indent=1, separators=[';', '=']) }}", R"({"d":{"k":"é😀\u007f\n","n":[1,2.5,null,true]}})"},
  // Escapes met at every offset of the eight-byte words the writers scan.
  {"{{ s | tojson }}|{{ s | tojson(ensure_ascii=true) }}", R"({"s":"abcdefg\u007fhijklmnop\u00e9\"q\\rstuvw\nxyz\ud83d\ude000123456\t\u0001~ ~\u2028"})"},
  {"{{ [s, t, u] }}|{{ {s: t} }}", R"({"s":"abcdefgh'ijklmnop\\qrstuvw\nxyz\u007f0123456\u00e9\u2028\u00a0zz","t":"0123456\"89abcdef'x","u":"01234567\"9abcdefghijklm\t"})"},
  {"{{ {1: 'a', 2.5: 'b', true: 'c', none: 'd'} | tojson }}", "{}"},
  {"{{ {'b': 1, 'a': 2} | tojson(sort_keys=true) }}|{{ {'b': 1, 2: 2} | tojson(sort_keys=true) }}", "{}"},
  {"{{ x | tojson }}", "{}"},
  // Unsigned 64-bit integers stay exact in the chat-template environment too.
  {"{{ u }}|{{ u | tojson }}|{{ {u: [u, -h]} | tojson(indent=1, sort_keys=true) }}|{{ u | string }}|{{ u - h }}|{{ [u, h] | max }}", R"({"u":18446744073709551615,"h":9223372036854775808})"},
  {"{% macro m(a, b, c=0) %}{{ a }}{{ b }}{{ c }}{{ varargs }}{{ kwargs }}{% endmacro %}{{ range(*[2, 5]) | list }}|{{ range(*r) | list }}|{{ dict(c=3, **d) }}|{{ m(1, *[2], **{'c': 4}) }}|{{ m(*'ab', c=5) }}|{{ m(1, 2, 3, *[4], **{'z': 1}) }}|{{ m(*{'p': 1, 'q': 2}) }}", R"({"r":[1,9],"d":{"a":1}})"},
  {"{{ range(**x) }}", R"({"x":[1]})"},
  {"{{ range(*r, 2) }}", R"({"r":[1]})"},
  {"{{ dict(**d, **d) }}", R"({"d":{}})"},
  {"{{ dict(**d, a=1) }}", R"({"d":{}})"},
  {"{{ range(*1) }}", "{}"},
  {"{{ range(*[1], *[2]) }}", "{}"},
  {"{{ none | select | list }}|{{ n | reject('none') | list }}|{{ n | selectattr('x') | list }}|{{ n | rejectattr('x') | list }}|{{ n | map(attribute='x') | list }}|{{ u | map('upper') | list }}|{{ '' | select | list }}|{{ 0 | map('string') | list }}", R"({"n":null})"},
  {"{% set j = joiner(' | ') %}{% for i in range(3) %}{{ j() }}{{ i }}{% endfor %}|{% set j2 = joiner() %}{{ j2() }}{{ j2() }}", "{}"},
  {"{% set c = cycler('a', 'b', 'c') %}{{ c.current }}{% for i in range(4) %}{{ c.next() }}{% endfor %}{{ c.current }}{{ c.reset() }}{{ c.current }}{{ c.next() }}", "{}"},
  {"{{ strftime_now('%Y-%m-%d %H:%M:%S') }}|{{ strftime_now('%d %B %Y, %A %I%p %j') }}|{{ strftime_now('') }}", "{}"},
  {"a{% generation %}{% set x = 1 %}{% if true %}b{{ x }}{% endif %}{% endgeneration %}[{{ x }}]c\n", "{}"},
  {"{% for city, rows in users | groupby('city') %}{{ city }}: {{ rows | map(attribute='name') | join(', ') }}; {% endfor %}{{ (users | groupby('city'))[0] }}|{{ (users | groupby('city', case_sensitive=true))[0].grouper }}|{{ '<p>a &amp; b</p>' | striptags }}|{{ '<b>' | safe | forceescape }}|{{ {'q': 'a b', 'n': none} | urlencode }}|{{ {'id': 'x', 'n': none, 'b': true} | xmlattr }}|{{ 123456789 | filesizeformat }}|{{ 1023 | filesizeformat(true) }}|{{ 'state-of-the-art wrapping of text' | wordwrap(10, wrapstring='/') }}", R"({"users":[{"name":"ann","city":"ca"},{"name":"bob","city":"NY"},{"name":"cy","city":"CA"}]})"},
  {"{% generation %}never closed", "{}"},
  {"{% if true %}{% endgeneration %}{% endif %}", "{}"},
  {"{% for m in messages %}{{ raise_exception('bad role: ' ~ m.role) if m.role == 'x' }}{% endfor %}", R"({"messages":[{"role":"x"}]})"},
  {"{% set l = [1] %}{{ l.append(2) }}{{ l }}", "{}"},
  {"{% set d = {} %}{{ d.update({'a': 1}) }}{{ d }}", "{}"},
  // The methods the sandbox allows, and one row per refused one.
  {"{{ [1, 2].copy() }}|{{ {'a': 1}.copy() }}|{{ {}.fromkeys('ab') }}|{{ (1, 2).index(2) }}|{{ [1, 1].count(1) }}|{{ 'x'.center(5, '*') }}|{{ 'ß'.casefold() }}", "{}"},
  {"{{ [2, 1].sort() }}", "{}"},
  {"{{ [1].reverse() }}", "{}"},
  {"{{ [1].insert(0, 1) }}", "{}"},
  {"{{ [1].extend([2]) }}", "{}"},
  {"{{ [1].remove(1) }}", "{}"},
  {"{{ {'a': 1}.pop('a') }}", "{}"},
  {"{{ {'a': 1}.popitem() }}", "{}"},
  {"{{ {}.setdefault('a', 1) }}", "{}"},
  {"{{ {'a': 1}.clear() }}", "{}"},
  {"{{ messages[0].content + 1 }}", R"({"messages":[{"content":"x"}]})"},
  {"{% for %}", "{}"},
};
// clang-format on

std::vector<Row> corpus_rows() {
  const fs::path corpus = fs::path(TESSIL_SOURCE_DIR) / "tests/chat_template/corpus";
  std::vector<std::pair<std::string, nlohmann::ordered_json>> contexts;
  for (const fs::path& p : files_in(corpus / "contexts"))
    contexts.emplace_back(p.stem().string(), nlohmann::ordered_json::parse(read_file(p)));
  std::vector<Row> rows;
  for (const fs::path& p : files_in(corpus / "templates")) {
    const std::string id = p.stem().string();
    const std::string text = read_file(p);
    for (const auto& [name, ctx] : contexts) rows.push_back({id + "/" + name, text, ctx});
    const fs::path native = corpus / "native_contexts" / (id + ".json");
    if (fs::exists(native)) rows.push_back({id + "/native", text, nlohmann::ordered_json::parse(read_file(native))});
  }
  for (const auto& [tmpl, ctx] : kFeatureCases)
    rows.push_back({std::string("feature: ") + tmpl, tmpl, nlohmann::ordered_json::parse(ctx)});
  return rows;
}

nlohmann::json reference_results(const std::vector<Row>& rows) {
  nlohmann::ordered_json cases = nlohmann::ordered_json::array();
  for (const Row& r : rows) cases.push_back({{"template", r.tmpl}, {"context", r.context}});
  char dir_template[] = "/tmp/tessil_chat_template_XXXXXX";
  const char* dir = mkdtemp(dir_template);
  if (dir == nullptr) return nullptr;
  const std::string in = std::string(dir) + "/cases.json";
  const std::string out = std::string(dir) + "/results.json";
  std::ofstream(in, std::ios::binary) << cases.dump();
  const std::string cmd = "/usr/bin/python3 " + std::string(TESSIL_TEST_DATA) + "/reference_render.py " + in + " " +
                          out + " " + std::to_string(kPinnedTime);
  const int status = std::system(cmd.c_str());
  nlohmann::json results = status == 0 ? nlohmann::json::parse(read_file(out)) : nlohmann::json();
  std::remove(in.c_str());
  std::remove(out.c_str());
  rmdir(dir);
  return results;
}

TEST(ChatTemplateConformance, EveryTemplateAndContextMatchesJinja2) {
  const std::vector<Row> rows = corpus_rows();
  ASSERT_GT(rows.size(), 1000u) << "the corpus is missing";
  const nlohmann::json ref = reference_results(rows);
  ASSERT_TRUE(ref.is_array()) << "the reference renderer failed";
  ASSERT_EQ(ref.size(), rows.size());
  tessil::ChatTemplateOptions options;
  options.pinned_time = kPinnedTime;
  std::size_t both_failed = 0, mismatches = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    const bool known = std::any_of(kKnownDifferences.begin(), kKnownDifferences.end(),
                                   [&](const auto& k) { return k.first == row.name; });
    auto ours = tessil::render_chat_template(row.tmpl, row.context, options);
    const bool ref_ok = ref[i]["ok"].get<bool>();
    bool same;
    if (ref_ok && ours) same = *ours == ref[i]["output"].get<std::string>();
    else same = !ref_ok && !ours;
    // A template's own raise_exception fails with exactly its message.
    const std::string kRaised = "TemplateError: ";
    if (same && !ours && ref[i]["error"].get<std::string>().rfind(kRaised, 0) == 0)
      same = ours.error().message == ref[i]["error"].get<std::string>().substr(kRaised.size());
    if (!ref_ok && !ours) ++both_failed;
    if (known) continue;
    if (!same) ++mismatches;
    EXPECT_TRUE(same) << row.name << "\n  ours: "
                      << (ours ? "\"" : "error: ") << (ours ? *ours : ours.error().message) << (ours ? "\"" : "")
                      << "\n  Jinja2: " << (ref_ok ? "\"" : "error: ")
                      << (ref_ok ? ref[i]["output"].get<std::string>() : ref[i]["error"].get<std::string>())
                      << (ref_ok ? "\"" : "");
  }
  std::printf("%zu cases, %zu failing in both, %zu mismatches\n", rows.size(), both_failed, mismatches);
}

}  // namespace
