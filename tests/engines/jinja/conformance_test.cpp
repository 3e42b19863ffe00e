// Differential test: every case is rendered by our engine and by Python
// Jinja2 (tests/engines/jinja/data/reference_render.py, configured like our
// environment) in one run; the outputs must be identical, or both must fail.
//
// Prescribed differences, applied on the Python side through `finalize`
// (nothing else is adjusted):
//   - printing none gives "none" (Jinja2: "None");
//   - printing a boolean gives "true" / "false" (Jinja2: "True" / "False").
// Inside containers, with `~`, `string` and `join` values convert exactly as
// in Jinja2 (Python's str and repr).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engines/jinja/jinja.hpp"
#include "engines/jinja/chat_conversation.hpp"

namespace {

// One table row kept entirely as string literals, so the whole table can be a constant array. The
// context text is only parsed into JSON when all_rows builds the runtime rows.
struct Case {
  // The name appears in every failure message of the test. Whether a row must fail is decided only
  // by the reference result, so a name starting with "error_" is a label and never changes what is
  // checked.
  const char* name;
  // C++ escapes are decoded before the template engine sees the text. For example, '\\n' in the
  // source reaches the Jinja lexer as a backslash and an n inside a Jinja string literal, while
  // '\n' puts a real newline into the template itself.
  const char* tmpl;
  const char* context;  // JSON object
};

// clang-format off
const Case kCases[] = {
  // --- printing and literals ---
  {"print_scalars", "{{ 1 }}|{{ -7 }}|{{ 1.5 }}|{{ 2.0 }}|{{ 1e20 }}|{{ 1e-7 }}|{{ 0.1 + 0.2 }}|{{ 'x' }}|{{ none }}|{{ true }}|{{ false }}|{{ undefined_thing }}|", "{}"},
  {"print_context", "{{ s }}|{{ i }}|{{ f }}|{{ b }}|{{ n }}|{{ l }}|{{ d }}", R"({"s":"héllo","i":42,"f":2.5,"b":true,"n":null,"l":[1,"a",null,true,2.0],"d":{"k":"v","n":[1,{"x":null}]}})"},
  // A chain longer than the one kept on the stack, and method names looked up on strings.
  {"printed_long_join", "{{ s ~ n ~ s ~ n ~ s ~ n ~ s ~ n ~ s ~ n ~ s ~ n ~ s ~ n ~ s ~ n ~ s ~ n ~ s ~ n ~ s ~ n ~ s ~ n ~ s ~ n ~ s ~ n ~ s ~ n ~ s ~ n ~ s ~ n ~ s ~ n }}|{{ s.find is defined }}{{ s['splitlines'] is defined }}{{ s.content is defined }}{{ s['type'] is defined }}{{ s.isupper() }}{{ s.rstrip() }}", R"({"s": "q", "n": 2})"},
  // Printed containers gather their plain pieces in a buffer; every other
  // kind of item is written around them, in order.
  {"print_containers_mixed", "{{ d }}|{{ d|string }}|{{ [d, (d.l,), [], {}] }}|{{ [x, 'a\\b', 'é', 1.5, true, none] }}|{{ ['' ~ '', {'k' ~ '': '' + ''}] }}", R"({"d": {"k": "plain", "q": "it's", "e": "tab\there", "u": "naïve", "f": -0.0, "b": false, "n": null, "big": 18446744073709551615, "neg": -7, "l": ["x", 2.5e-7, [{"deep": "é\u2028"}]]}})"},
  // Repr escapes what str.isprintable() refuses: separators, format and
  // private-use characters, unassigned code points; marks and emoji stay.
  {"repr_non_printable", "{{ [s] }}|{{ {s: 1} }}|{{ (s,) }}|{{ s|pprint }}", R"({"s": "a\u00a0b\u00adc\u3000d\u2000\u200b\u200e\u2060\ue000\u0378\u061c\u1680\u0301\u00e9\u4e2d\uac00\ud83d\ude00\udb40\udc01\ufeff\u2028\u0085\u007f"})"},
  {"print_containers", "{{ [1, 'it\\'s', \"q\\\"\", none, false] }}|{{ (1,) }}|{{ (1, 2) }}|{{ () }}|{{ {'a': 1, 2: 'b'} }}", "{}"},
  // Chains of + and ~ are printed piece by piece while the pieces are strings.
  {"printed_joins", "{{ 'a' + 'b' ~ 1 + 2 }}|{{ 1 + 2 ~ 'x' }}|{{ 'x' ~ none ~ 'y' }}|{{ s ~ 1 ~ s + s }}|{{ s + (s ~ n) + s }}|{{ n + n ~ s }}|{{ [1] + [2] ~ s }}|{{ '' + '' }}", R"({"s": "q", "n": 2})"},
  {"string_literals", "{{ 'a\\nb' }}|{{ \"tab\\there\" }}|{{ 'x' 'y' }}|{{ '\\u00e9\\x41' }}|{{ 'back\\\\slash' }}", "{}"},
  {"number_literals", "{{ 1_000 }}|{{ 1.5e3 }}|{{ 0.5 }}|{{ 12345678901234 }}", "{}"},
  // --- operators ---
  {"arithmetic", "{{ 7 + 3 }} {{ 7 - 10 }} {{ 7 * 3 }} {{ 7 / 2 }} {{ 8 / 2 }} {{ 7 // 2 }} {{ -7 // 2 }} {{ 7 % 3 }} {{ -7 % 3 }} {{ 2 ** 10 }} {{ 2 ** -1 }} {{ 2 ** 3 ** 2 }} {{ 7.5 // 2 }} {{ -7.5 % 2 }}", "{}"},
  // Operators written without blanks, and every level of precedence.
  {"operators_unspaced", "{{ (7//2*3**2-1+4%3)~'x' }}|{{ [1,2][0:1] }}|{{ {'a':1}['a'] }}|{{ 1<=2>=1!=0==1 }}|{{ 2*3~4 }}|{{ 1-2-3 }}|{{ 2**3**2 }}|{{ 8/2/2 }}|{{ -1+-2 }}|{{ 1 if 2>1 else 0 }}", "{}"},
  // Names that start like keywords, or differ from one only in case, are
  // ordinary variables.
  {"keyword_like_names", "{% set iff, elifs, Endif, TRUE, nonE, loops, inx, isa, ornament, android, notes, callers, kwarg, setx = 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14 %}{{ iff }}{{ elifs }}{{ Endif }}{{ TRUE }}{{ nonE }}{{ loops }}{{ inx }}{{ isa }}{{ ornament }}{{ android }}{{ notes }}{{ callers }}{{ kwarg }}{{ setx }}[{{ i_f }}{{ NONE }}]", "{}"},
  {"precedence", "{{ 1 + 2 * 3 }} {{ (1 + 2) * 3 }} {{ -2 ** 2 }} {{ not 1 == 2 }} {{ 1 + 2 ~ 3 * 2 }} {{ -1|abs }}", "{}"},
  {"bool_arithmetic", "{{ true + 1 }} {{ true * 3 }} {{ false - 1 }}", "{}"},
  {"concat_tilde", "{{ 'a' ~ 1 ~ none ~ true ~ 2.5 ~ [1] ~ undefined_thing }}", "{}"},
  {"plus_strings_lists", "{{ 'ab' + 'cd' }} {{ [1, 2] + [3] }} {{ 'ab' * 3 }} {{ [0] * 3 }} {{ 3 * 'x' }}", "{}"},
  // Repeating nothing any number of times is immediate.
  {"repeat_empty", "[{{ '' * 4000000010580001 }}] {{ 4000000010580001 * [] }} {{ [] * -2 }}", "{}"},
  // Integers above INT64_MAX (unsigned 64-bit data) stay exact: printed,
  // compared (with floats too, by value as Python does), and in arithmetic
  // whose result fits the 64-bit ranges; u = 2^64 - 1, h = 2^63, m = 2^63 - 1.
  {"big_int_printing", "{{ u }}|{{ u|string }}|{{ 'n=' ~ u }}|{{ [u, h] }}|{{ {'k': u} }}|{{ u|tojson }}|{{ {u: [u]}|tojson }}|{{ 18446744073709551615 }}|{{ u is integer }}|{{ u|float }}|{{ h|int }}", R"({"u":18446744073709551615,"h":9223372036854775808})"},
  {"big_int_comparisons", "{{ u == 18446744073709551615 }} {{ u > m }} {{ m < h }} {{ h >= h }} {{ u == u|float }} {{ h == h|float }} {{ u < u|float }} {{ u > 1.8e19 }} {{ 9007199254740993 == 9007199254740992.0 }} {{ 9007199254740993 > 9007199254740992.0 }} {{ -1 < u }} {{ u != h }} {{ u in [1, u] }} {{ {u: 'a'}[u] }}", R"({"u":18446744073709551615,"h":9223372036854775808,"m":9223372036854775807})"},
  {"big_int_arithmetic", "{{ m + 1 }} {{ u - 1 }} {{ u - m }} {{ m * 2 + 1 }} {{ m * 2 }} {{ 2 ** 63 }} {{ u // 2 }} {{ u // -3 }} {{ u % 10 }} {{ u % -10 }} {{ -h }} {{ -(-h) }} {{ -9223372036854775808 // -1 }} {{ h - u }} {{ u + 0.5 }} {{ +u }} {{ -(m + 1) - 0 }}", R"({"u":18446744073709551615,"h":9223372036854775808,"m":9223372036854775807})"},
  {"big_int_filters", "{{ [u, 1, h, -1]|sort }} {{ [u, 1.5]|sort(reverse=true) }} {{ [u, 1, h]|max }} {{ [u, 1, h]|min }} {{ [m, 1]|sum }} {{ [h, 1]|sum }} {{ [u, u|float, h, h|float, h]|unique|list }} {{ '18446744073709551615'|int }} {{ ' 9223372036854775808 '|int + 1 }} {{ 1.8e19|int }} {{ (-9223372036854775808)|abs }} {{ u|abs }} {{ u|round }} {{ u is odd }} {{ h is even }} {{ u is divisibleby 5 }} {{ range(u - 2, u)|list }}", R"({"u":18446744073709551615,"h":9223372036854775808,"m":9223372036854775807})"},
  {"comparisons", "{{ 1 < 2 }} {{ 2 <= 2 }} {{ 3 > 4 }} {{ 'a' < 'b' }} {{ 1 == 1.0 }} {{ 1 != 2 }} {{ 1 < 2 < 3 }} {{ 3 > 2 > 2 }} {{ [1, 2] < [1, 3] }} {{ true == 1 }} {{ none == none }}", "{}"},
  {"in_not_in", "{{ 1 in [1, 2] }} {{ 'b' in 'abc' }} {{ 'k' in d }} {{ 'z' not in d }} {{ 3 not in [1] }} {{ 'x' in undefined_thing }}", R"({"d":{"k":1}})"},
  // A long needle in an empty text (found by fuzzing: the empty text may have no buffer).
  {"long_needle_in_empty", "{{ 'abcdefghijklmnopqrstuvwxyz' in '' }} {{ 'abcdefghijklmnopqrstuvwxyz' in e }} {{ ''.find('abcdefghijklmnopqrstuvwxyz') }}", R"({"e":""})"},
  {"and_or_not", "{{ 0 or 'x' }} {{ 'a' and 'b' }} {{ '' and 'b' }} {{ none or [] }} {{ not '' }} {{ not [1] }} {{ x or 'dflt' }}", "{}"},
  {"conditional_expr", "{{ 'y' if x else 'n' }}|{{ 'y' if not x }}|{{ 'y' if x }}|{{ 1 if false else 2 if false else 3 }}", R"({"x":0})"},
  {"equality_containers", "{{ [1, 2] == [1, 2] }} {{ {'a': 1, 'b': 2} == {'b': 2, 'a': 1} }} {{ (1, 2) == [1, 2] }} {{ 'a' == 1 }}", "{}"},
  // --- subscripts, attributes and slicing ---
  {"subscripts", "{{ l[0] }} {{ l[-1] }} {{ l[9] }}|{{ d.a }} {{ d['a'] }} {{ d.missing }}|{{ d.n.0 }} {{ s[1] }} {{ s[-1] }}", R"({"l":[1,2,3],"d":{"a":"A","n":["z"]},"s":"héllo"})"},
  // Characters of 1 to 4 bytes, runs of ASCII longer than a word, every
  // direction and bound of indexing and slicing, first/last/reverse.
  {"string_characters", "{{ s[0] }}{{ s[9] }}{{ s[13] }}{{ s[14] }}|{{ s[-1] }}{{ s[-14] }}{{ s[-15] }}|{{ s[::2] }} {{ s[1::-1] }} {{ s[-2::-3] }} {{ s[12:0:-1] }} {{ s[20:] }}|{{ s[-20:3] }}[{{ s[:-20] }}] {{ s[9:11] }} {{ s[2:12:4] }}|{{ s|first }}{{ s|last }}[{{ ''|first }}{{ ''|last }}{{ e[0] }}{{ e[-1] }}]|{{ s|reverse }} {{ s|list|length }}|{{ s[::9223372036854775807] }}{{ s[::(-9223372036854775807 - 1)] }}", R"({"s":"h\u20acllo world\ud83d\ude00\u00f6!","e":""})"},
  // Keys found by hash (strings, integers, booleans) or compared (floats,
  // tuples, none), and their mixtures: 1 == 1.0 == true, -0.0 == 0, and
  // integers past 2^53 against the float they round to.
  {"filter_unique_mixed_keys", "{{ [1, 1.0, true, 2, 2.5, 2.5, 'a', 'A', 'a', none, none, (1,), (1,), 9007199254740993, 9007199254740992.0, 9007199254740992, 0.5, -0.0, 0] | unique | list }}|{{ [2.0, 2, false, 0, 0.0] | unique | list }}|{{ ['a', 'A', 'b'] | unique(case_sensitive=true) | list }}|{{ users | unique(attribute='team') | map(attribute='name') | list }}", R"({"users":[{"name":"ann","team":"B"},{"name":"bob","team":"b"},{"name":"cy","team":"a"}]})"},
  // Searches with long needles (found in linear time) and from the right.
  {"long_needles", "{{ s.rfind(n) }} {{ s.find(n) }} {{ s.count(n) }} {{ n in s }} {{ s.rsplit(n) | length }} {{ s.rsplit(n, 1)[0] | length }} {{ s.split(n, 1)[1] | length }} {{ s.replace(n, '-') | length }} {{ 'aaaa'.rsplit('aa') }} {{ 'aaaaa'.rsplit('aaaaaaaaaaaaaaaaaaa', 1) }} {{ ('x' * 40).rsplit('x' * 17) }} {{ 'ab'.rfind('') }}", R"({"s":"abcabcabcabcabcabcabcabcabcabcabcabcabcabcabcabcabcabcXabcabcabcabcabcabcabcabcabcabcabcabcabcabcabcabcabcabc","n":"abcabcabcabcabcabc"})"},
  // batch and slice as Jinja2 writes them: a count of 0, a count that is no
  // integer, padding, more slices than items.
  // `+` with markup (from safe or escape) escapes the other text, as
  // Python's Markup adds; `~` makes plain text.
  {"markup_addition", "{{ '<a>' + s|safe }}|{{ s|safe + '<a>' }}|{{ s|e + '<' }}|{{ '<' ~ s|safe }}|{{ '<' ~ s|safe + '&' }}|{{ (s|safe + '<') ~ '>' }}|{{ 'a' + '<' + s|e + '<' + '&' }}|{% set x = s|e %}{{ x + '<' }}|{{ '<' + x }}|{{ x ~ '<' }}|{{ s|safe|indent + '<' }}|{{ (s|safe + '<')|length }}", R"({"s":"a<b"})"},
  {"error_int_of_undefined", "{{ u|int(3) }}", "{}"},
  {"error_float_of_undefined", "{{ u|float }}", "{}"},
  {"error_indent_of_number", "{{ 5|indent }}", "{}"},
  {"error_indent_of_list", "{{ [1]|indent }}", "{}"},
  {"error_conditional_expression_as_if_condition", "{% if true if true else false %}x{% endif %}", "{}"},
  // Keys and set members must be hashable (a namespace is, a list is not,
  // also inside a tuple); a namespace has no length.
  {"test_sequence", "{{ u is sequence }}|{{ 'a' is sequence }}|{{ [1] is sequence }}|{{ {} is sequence }}|{{ 1 is sequence }}|{{ none is sequence }}|{{ namespace() is sequence }}{% for i in [1] %}|{{ loop is sequence }}{% endfor %}", "{}"},
  {"hashable_values", "{{ [namespace()]|unique|list }}|{{ {namespace(): 1}|length }}|{{ {(1, 2): 1} }}|{{ m|unique(attribute='a')|list }}", R"({"m":[{"a":1},{"a":1}]})"},
  {"error_unique_of_dicts", "{{ m|unique|list }}", R"({"m":[{"a":1},{"a":1}]})"},
  {"error_unhashable_inside_tuple_key", "{{ {(1, [2]): 1} }}", "{}"},
  {"error_length_of_namespace", "{% set ns = namespace(a=1) %}{{ ns|length }}", "{}"},
  {"filter_batch", "{{ l|batch(2)|list }} {{ l|batch(2, 'x')|list }} {{ l|batch(0)|list }} {{ l|batch(-1, 0)|list }} {{ l|batch(2.0)|list }} {{ l|batch(2.5)|list }} {{ s|batch(2)|list }} {{ u|batch(2)|list }} {{ l|batch(7, 0)|list }}{% for row in l|batch(3) %}|{{ row|join(',') }}{% endfor %}", R"({"l":[1,2,3,4,5],"s":"abc"})"},
  {"filter_slice", "{{ l|slice(2)|list }} {{ l|slice(3, 'x')|list }} {{ l|slice(7)|list }} {{ l|slice(7, 0)|list }} {{ l|slice(-2)|list }} {{ e|slice(2)|list }} {{ s|slice(2)|list }}", R"({"l":[1,2,3,4,5],"e":[],"s":"abcde"})"},
  {"error_filter_batch_padding_of_float", "{{ l|batch(9.0, 0)|list }}", R"({"l":[1]})"},
  {"error_filter_slice_by_zero", "{{ l|slice(0)|list }}", R"({"l":[1]})"},
  {"tests_filter_and_test", "{{ 'map' is filter }}|{{ 'batch' is filter }}|{{ 'nope' is filter }}|{{ 1 is filter }}|{{ 'odd' is test }}|{{ '==' is test }}|{{ 'filter' is test }}|{{ u is filter }}|{{ (1,) is test }}", "{}"},
  {"error_test_filter_of_list", "{{ [1] is filter }}", "{}"},
  {"slicing", "{{ l[1:] }} {{ l[:2] }} {{ l[-2:] }} {{ l[::-1] }} {{ l[::2] }} {{ l[1:-1] }} {{ l[5:] }} {{ s[1:3] }} {{ s[::-1] }} {{ s[-3:] }}", R"({"l":[1,2,3,4],"s":"héllo"})"},
  {"attribute_of_none_is_undefined", "[{{ n.x }}]", R"({"n":null})"},
  // Callables print as Jinja2 prints them where that does not show an address.
  {"printed_callables", "{% macro m() %}{% endmacro %}{{ m }}|{{ [m, dict, namespace, joiner, cycler] }}|{{ m ~ '' }}|{% macro w() %}{{ caller }}{% endmacro %}{% call w() %}{% endcall %}", "{}"},
  // "+" right after "{{" is a whitespace-control marker, not an operator.
  {"plus_marker_of_print_tags", "a\n  {{+ 'b' }}|{{+5}}|{{+-1}}|{{++1}}", "{}"},
  {"error_name_after_endmacro", "{% macro m() %}x{% endmacro m %}{{ m() }}", "{}"},
  {"empty_subscript_is_the_empty_tuple", "{{ {(): 5}[] }}|{{ l[] }}|{{ (d[]) is defined }}|{{ 'ab'[] }}", R"({"l":[1],"d":{"a":1}})"},
  // A slice is no lenient look-up: only strings, lists and tuples take one.
  // A printed slice of literals is worked out as the template compiles,
  // through that look-up.
  {"error_slice_of_bool_in_loop", "{% for t in x[:] %}{{ t }}{% endfor %}", R"({"x":true})"},
  {"error_slice_of_none", "{{ n[1:] }}", R"({"n":null})"},
  {"error_slice_of_dict", "{{ d[:1] }}", R"({"d":{"a":1}})"},
  {"error_slice_bound_of_a_variable", "{{ 'abc'[x:] }}", R"({"x":"1"})"},
  {"slices_of_literals", "{{ (5[::2]) is defined }}|{{ none[:] }}|{{ true[-1:] }}|{{ 5[::0] }}|{{ 'abc'[-2:] }}", "{}"},
  // --- set, namespace, with ---
  {"set_forms", "{% set a = 1 %}{% set b, c = [2, 3] %}{% set t = 4, 5 %}{{ a }}{{ b }}{{ c }}{{ t }}", "{}"},
  // Subscripts and attributes assigned straight from where they are kept,
  // on maps, lists, strings, none and missing keys; the source variable
  // may be the target.
  {"set_from_subscripts", "{% set a = d['k'] %}{% set b = d.k %}{% set c = l[-1] %}{% set e = s[1] %}{% set g = d['nope'] %}{% set h = d.n.m %}{% set i = l[5] %}{% set j = d['keys'] %}{% set u = s.upper %}{% set v = z.x %}{{ a }}|{{ b }}|{{ c }}|{{ e }}|{{ g is defined }}|{{ h }}|{{ i is defined }}|{{ j()|list }}|{{ u() }}|{{ v is defined }}|{% set d = d.n %}{{ d }}|{% for m in ms %}{% set r = m['role'] %}{% set m = m.content %}{{ r }}:{{ m }};{% endfor %}", R"({"d":{"k":"v","n":{"m":[1]}},"l":[1,2],"s":"xy","z":null,"ms":[{"role":"u","content":"hi"},{"role":"a","content":"yo"}]})"},
  {"set_block", "{% set x %}\n  inner {{ 1 + 1 }}\n{% endset %}[{{ x }}]{% set y | upper %}abc{% endset %}{{ y }}", "{}"},
  {"namespace", "{% set ns = namespace(count=0, items=[]) %}{% for i in range(3) %}{% set ns.count = ns.count + i %}{% set ns.items = ns.items + [i] %}{% endfor %}{{ ns.count }} {{ ns.items }}", "{}"},
  {"namespace_from_dict", "{% set ns = namespace({'a': 1}, b=2) %}{{ ns.a }}{{ ns.b }}{{ ns.c }}", "{}"},
  {"scoping_loop_does_not_leak", "{% set x = 1 %}{% for i in [1, 2] %}{{ x }}{% set x = i * 10 %}{{ x }}{% endfor %}|{{ x }}", "{}"},
  {"scoping_if_leaks", "{% if true %}{% set x = 5 %}{% endif %}{{ x }}", "{}"},
  {"with_block", "{% with a = 1, b = 2 %}{{ a + b }}{% endwith %}[{{ a }}]", "{}"},
  {"dict_literal", "{% set d = {'b': 1, 'a': [1, 2], 'c': {'x': none}} %}{{ d }} {{ d.a[1] }} {{ d|length }}", "{}"},
  // --- if / for ---
  {"if_elif_else", "{% for v in [0, 1, 2, 3] %}{% if v == 0 %}zero{% elif v == 1 %}one{% elif v == 2 %}two{% else %}many{% endif %},{% endfor %}", "{}"},
  {"for_loop_vars", "{% for x in l %}{{ loop.index }}{{ loop.index0 }}{{ loop.revindex }}{{ loop.revindex0 }}{{ loop.first }}{{ loop.last }}{{ loop.length }}:{% endfor %}", R"({"l":["a","b","c"]})"},
  {"for_prev_next_cycle", "{% for x in l %}{{ loop.previtem }}<{{ x }}>{{ loop.nextitem }} {{ loop.cycle('odd', 'even') }}|{% endfor %}", R"({"l":["a","b","c"]})"},
  {"for_inline_filter", "{% for x in range(10) if x is odd %}{{ x }}/{{ loop.index }}/{{ loop.length }} {% endfor %}", "{}"},
  {"for_else", "{% for x in [] %}x{% else %}empty{% endfor %}|{% for x in [1] if x > 5 %}x{% else %}filtered{% endfor %}|{% for x in undefined_thing %}x{% else %}undef{% endfor %}", "{}"},
  {"for_break_continue", "{% for x in range(10) %}{% if x == 2 %}{% continue %}{% endif %}{% if x == 5 %}{% break %}{% endif %}{{ x }}{% endfor %}", "{}"},
  // `for k, v in m|items` in its plain form and in the forms that need the
  // pairs as values (loop variable, inline condition), on maps, empty maps,
  // undefined, and a map whose variable is reassigned inside the loop.
  {"for_items_filter", "{% for k, v in d|items %}{{ k }}={{ v }};{% else %}empty{% endfor %}|{% for k, v in e|items %}x{% else %}empty{% endfor %}|{% for k, v in u|items %}x{% else %}none{% endfor %}|{% for k, v in d|items %}{% if k == 'b' %}{% break %}{% endif %}{{ k }}{% endfor %}|{% for k, k in d|items %}{{ k }}{% endfor %}|{% for k, v in d|items %}{{ loop.index }}{{ k }}{{ loop.last }}{% endfor %}|{% for k, v in d|items if v > 1 %}{{ k }}{% endfor %}|{% for k, v in d|items %}{% set d = 5 %}{{ k }}{{ d }}{% endfor %}{{ d|length }}", R"({"d":{"a":1,"b":2,"c":3},"e":{}})"},
  {"for_items_method", "{% for k, v in d.items() %}{{ k }}={{ v }};{% endfor %}|{% for k, v in e.items() %}x{% else %}empty{% endfor %}|{% for k, v in d.items() %}{{ loop.index }}{% endfor %}|{% for k, v in d.items() %}{% if k == 'b' %}{% break %}{% endif %}{{ k }}{% endfor %}|{% for k, v in n.items() %}{{ k }}{{ v }}{% endfor %}|{% for k, v in d.n.items() %}{{ k }}{% endfor %}", R"({"d":{"a":1,"b":2,"n":{"z":0}},"e":{},"n":{"items":5,"x":1}})"},
  {"error_items_method_of_string", "{% for k, v in s.items() %}{{ k }}{% endfor %}", R"({"s":"ab"})"},
  {"error_items_method_of_undefined", "{% for k, v in u.items() %}{{ k }}{% endfor %}", "{}"},
  {"error_items_of_list", "{% for k, v in l|items %}{{ k }}{% endfor %}", R"({"l":[[1,2]]})"},
  // Map attributes read in place; method names win over keys.
  {"map_attributes_in_place", "{{ d.items is callable }}|{{ d.get is callable }}|{{ d.k }}|{% if d.k %}y{% endif %}|{{ d.k is number }}|{{ d.zz is defined }}|{{ d.n.m }}|{{ d.k ~ d.n.m }}|{% for x in d.l %}{{ x }}{% endfor %}|{{ d.n.zz is defined }}|{% if not d.n.zz %}absent{% endif %}|[{{ d.n.zz }}]|{{ d.n.items is callable }}", R"({"d":{"items":1,"get":2,"k":3,"n":{"m":"deep","items":0},"l":[4,5]}})"},
  {"error_map_attribute_of_missing_key", "{% if d.n.zz.y %}{% endif %}", R"({"d":{"n":{}}})"},
  {"for_unpack_items", "{% for k, v in d.items() %}{{ k }}={{ v }};{% endfor %}{% for k, v in d|items %}{{ k }}{% endfor %}{% for k in d %}{{ k }}{% endfor %}", R"({"d":{"z":1,"a":2,"m":3}})"},
  // Loops over a slice walk the list in place; bounds, loop variables and a
  // loop object kept past its loop must behave as over a copied slice.
  {"for_over_slices", "{% for x in l[1:] %}{{ loop.index }}{{ x }}{{ loop.previtem }}{{ loop.nextitem }}{{ loop.length }} {% endfor %}|{% for x in l[-2:10] %}{{ x }}{% endfor %}|{% for x in l[3:1] %}{{ x }}{% else %}empty{% endfor %}|{% for x in l[:-3] if x > 1 %}{{ x }}/{{ loop.length }}{% endfor %}|{% for c in s[1:3] %}[{{ c }}]{% endfor %}|{% set ns = namespace(kept=none) %}{% for x in l[n:] %}{% set ns.kept = loop %}{% endfor %}{{ ns.kept.previtem }}{{ ns.kept.length }}|{% for x in missing[1:] %}{{ x }}{% else %}none{% endfor %}", R"({"l":[1,2,3,4,5],"s":"h\u00e9llo","n":3})"},
  {"for_string_and_nested", "{% for c in 'hé' %}[{{ c }}]{% endfor %}{% for row in [[1, 2], [3]] %}{% for v in row %}{{ loop.index }}{{ v }}{% endfor %};{% endfor %}", "{}"},
  {"for_recursive", "{% for item in tree recursive %}{{ item.name }}{% if item.children %}({{ loop(item.children) }}){% endif %}{{ loop.depth }}{% endfor %}", R"({"tree":[{"name":"a","children":[{"name":"b","children":[{"name":"c"}]}]},{"name":"d"}]})"},
  // Conditions tested for their truth: and, or, not, tests and
  // comparisons of every kind, in if, inline if and loop filters.
  {"condition_truth", "{% if l and d %}a{% endif %}{% if not (n == 1 or e) %}b{% endif %}{% if s and not l[5] is defined %}c{% endif %}{{ 'y' if (s and 0) else 'n' }}{{ 'y' if [] or d else 'n' }}{% for i in l if i is number and not i == 2 %}{{ i }}{% endfor %}{% if 1 < n < 3 %}d{% endif %}{% if s == 'xy' and n != 'x' %}e{% endif %}{% if l == [1, 2] and n == 2.0 %}f{% endif %}{% if 'x' in s and 3 not in l %}g{% endif %}{% if d.k == 'v' or x.y %}h{% endif %}{% if e or 0 or '' %}i{% endif %}", R"({"d":{"k":"v"},"l":[1,2],"s":"xy","n":2,"e":[]})"},
  {"loop_changed", "{% for x in [1, 1, 2, 2, 1] %}{% if loop.changed(x) %}{{ x }}{% endif %}{% endfor %}", "{}"},
  // --- macros ---
  {"macro_defaults_kwargs", "{% macro m(a, b=2, c='c') %}{{ a }}-{{ b }}-{{ c }}{% endmacro %}{{ m(1) }} {{ m(1, 3) }} {{ m(1, c='z') }} {{ m(b=5, a=0) }} {{ m() }}", "{}"},
  {"macro_varargs_kwargs", "{% macro m(a) %}{{ a }}{{ varargs }}{{ kwargs }}{% endmacro %}{{ m(1, 2, 3, x=4) }}", "{}"},
  {"macro_recursion", "{% macro fact(n) %}{% if n <= 1 %}1{% else %}{{ n * fact(n - 1)|int }}{% endif %}{% endmacro %}{{ fact(10) }}", "{}"},
  {"macro_sees_top_level_at_call_time", "{% macro show() %}{{ x }}{% endmacro %}{% set x = 'late' %}{{ show() }}{% for i in [1] %}{% set x = 'loop' %}{{ show() }}{% endfor %}", R"({"x":"ctx"})"},
  {"macro_caller", "{% macro wrap(tag) %}<{{ tag }}>{{ caller() }}</{{ tag }}>{% endmacro %}{% call wrap('b') %}bold {{ 1 + 1 }}{% endcall %}", "{}"},
  {"macro_caller_args", "{% macro each(items) %}{% for i in items %}{{ caller(i) }}{% endfor %}{% endmacro %}{% call(x) each([1, 2]) %}[{{ x }}]{% endcall %}", "{}"},
  {"macro_positional_defaults", "{% macro m(a, b=a ~ '!', c=none) %}{{ a }}{{ b }}{{ c }}{% endmacro %}{{ m('x') }}|{{ m('x', 'y') }}|{{ m('x', 'y', 'z') }}|{{ m() }}", "{}"},
  {"macro_too_many_args", "{% macro m(a) %}{{ a }}{% endmacro %}{{ m(1, 2) }}", "{}"},
  {"macro_unknown_kwarg", "{% macro m(a) %}{{ a }}{% endmacro %}{{ m(b=1) }}", "{}"},
  {"macro_whitespace", "{% macro m(x) %}\n  <{{ x }}>\n{% endmacro %}\n{{ m(1) }}{{ m(2) }}", "{}"},
  // --- values kept by the render's storage: reused loop objects and text buffers, the arena's cap ---
  {"loop_objects_kept_and_reused", "{% set ns = namespace(a=none, b=none) %}{% for x in [1, 2] %}{% set ns.a = loop %}{% endfor %}{% for y in 'xyz' %}{{ loop.index }}{% endfor %}{% for z in [7] %}{% set ns.b = loop %}{% endfor %}{% for w in [5, 6, 7, 8] %}{{ loop.revindex }}{% endfor %}|{{ ns.a.length }}{{ ns.a.index }}{{ ns.a.previtem }}{{ ns.a.last }}|{{ ns.b.length }}{{ ns.b.first }}", "{}"},
  {"macro_results_nested_deeply", "{% macro wrap(n) %}{% if n > 0 %}<{{ wrap(n - 1) | upper }}|{{ {'n': n} | tojson }}>{% else %}x{% endif %}{% endmacro %}{{ wrap(12) }}|{% set r = wrap(3) %}{{ r }}{{ r | length }}", "{}"},
  {"namespace_from_mapping_keys", "{% set k = 'lo' ~ 'ng_attribute_name' %}{% set ns = namespace({k: 1, 'short': 2, 3: 'three'}, kw=4) %}{% set ns.long_attribute_name = ns.long_attribute_name + 10 %}{{ ns.long_attribute_name }}{{ ns.short }}{{ ns.kw }}", "{}"},
  {"strings_beyond_the_arena_cap", "{% set ns = namespace(n=0, last='') %}{% for i in range(3000) %}{% set s = (i ~ ':' ~ long) | replace('a', 'b') %}{% set ns.n = ns.n + (s | length) %}{% set ns.last = s %}{% endfor %}{{ ns.n }}|{{ ns.last[:12] }}|{{ (long ~ long) | length }}", R"({"long":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"})"},
  // --- filters ---
  {"filter_abs_round", "{{ -3|abs }} {{ -2.5|abs }} {{ 2.5|round }} {{ 3.5|round }} {{ 2.675|round(2) }} {{ 2.1|round(0, 'ceil') }} {{ 2.9|round(method='floor') }} {{ 5|round }} {{ 1234.5678|round(-2) }}", "{}"},
  {"filter_attr", "{{ d|attr('a') }}|{{ d|attr('items') is callable }}", R"({"d":{"a":1}})"},
  {"filter_case_unchanged", "{{ 'abc'|lower }}|{{ 'ABC'|upper }}|{{ 'a-1 b'|lower }}|{{ 'A-1 B'|upper }}|{{ ''|lower }}|{{ 'aBc'|lower }}|{{ 'aBc'|upper }}|{{ 'é'|lower }}|{{ 'é'|upper }}|{{ 5|lower }}|{{ s|lower == s }}", R"({"s":"user"})"},
  {"filter_case", "{{ 'hello wORLD'|capitalize }} {{ 'hello wORLD-foo(bar) x_y'|title }} {{ 'Grüße'|upper }} {{ 'ÀÉÎ Straße'|lower }} {{ none|lower }} {{ undefined_thing|upper }}", "{}"},
  // Case mapping is Python's: special casing that changes the length,
  // titlecase digraphs, characters whose upper case is ASCII, final sigma
  // (also across accents and inside the runs of the title filter), the
  // Unicode version of the interpreter, and the case tests.
  {"case_special_characters", "{{ s|upper }}|{{ s|lower }}|{{ s|capitalize }}|{{ s|title }}|{{ s.title() }}|{% for w in words %}{{ w|capitalize }}{{ w|title }}{{ w.title() }},{% endfor %}", R"({"s":"µ ı ſ İ ß ǅ ǆ Ǆ ŉ ﬁ ΐ ᾳ ᾼ ǰ ʼn","words":["µx","ıX","ſT","İI","ßA","ǅA","ǆA","ǄA","ŉa","ﬁX","ᾳa","ᾼA"]})"},
  {"case_final_sigma", "{{ s|lower }}|{{ s|capitalize }}|{{ s|title }}|{{ s.title() }}|{{ s.capitalize() }}|{{ 'Σ'|lower }}|{{ 'ΑΣ-ΑΣΑΣ'|title }}", R"({"s":"ΣΑΣ ΑΣ. ΑΣ\u0301 ΑΣΑ Α'Σ ὈΔΥΣΣΕΎΣ ΑΣ\u0301Α"})"},
  {"case_unicode_version", "{{ s|lower }}|{{ s|upper }}|{{ s|capitalize }}|{{ g|capitalize }}|{{ g|lower }}", R"({"s":"\u2c2f\u2c5f \ua7c0\ua7c1 \ud801\udd70\ud801\udd97","g":"\u1c90\u10d0 \u10d0\u1c90"})"},
  {"case_tests", "{% for w in words %}{{ w is lower }}{{ w is upper }}{{ w.islower() }}{{ w.isupper() }} {% endfor %}", R"({"words":["ǅ","ǆ","Ǆ","ª","ªB","ﬁ","ß","ǅa","1","µ","ʰa","Ⅻ","ⓐ"]})"},
  {"case_insensitive_sort", "{{ l|sort|join(',') }}|{{ l|unique|list|length }}|{{ l|max }}", R"({"l":["ä","É","b","A","ß","SS","ǅ","ǆ"]})"},
  {"filter_center", "[{{ 'abc'|center(8) }}][{{ 'ab'|center(7) }}][{{ 'abcdef'|center(3) }}]", "{}"},
  {"filter_count_length", "{{ [1, 2]|count }} {{ 'héllo'|length }} {{ {'a': 1}|length }} {{ undefined_thing|length }}", "{}"},
  {"filter_default", "{{ undefined_thing|default('d') }} {{ none|default('d') }} {{ ''|default('d') }} {{ ''|default('d', true) }} {{ 0|d('z', boolean=true) }} {{ 'x'|d('y') }} {{ undefined_thing|default }}|", "{}"},
  {"filter_dictsort", "{{ d|dictsort }} {{ d|dictsort(by='value') }} {{ d|dictsort(reverse=true) }} {{ d|dictsort(true) }}", R"({"d":{"b":2,"A":3,"a":1}})"},
  {"filter_escape_safe", "{{ '<a href=\"x\">&\\'</a>'|e }} {{ '<b>'|escape|escape }} {{ '<i>'|safe }} {{ '<u>'|safe|e }}", "{}"},
  {"filter_first_last", "{{ l|first }} {{ l|last }} {{ 'abc'|first }} {{ 'abc'|last }} {{ []|first }}|{{ d|first }}", R"({"l":[3,1,2],"d":{"k":1,"j":2}})"},
  {"filter_float_int", "{{ '3.5'|float }} {{ 'x'|float }} {{ 'x'|float(1.5) }} {{ 2|float }} {{ '42'|int }} {{ ' 7 '|int }} {{ '3.9'|int }} {{ 'x'|int }} {{ 'x'|int(-1) }} {{ 3.99|int }} {{ 'ff'|int(base=16) }} {{ true|int }} {{ none|int }}", "{}"},
  {"filter_indent", "[{{ 'a\nb\n\nc'|indent }}][{{ 'a\nb'|indent(2, true) }}][{{ 'a\n\nb'|indent(1, blank=true) }}][{{ 'x\ny'|indent('> ') }}]", "{}"},
  {"filter_items_list", "{{ d|items|list }} {{ 'ab'|list }} {{ d|list }} {{ undefined_thing|items|list }}", R"({"d":{"x":1,"y":[2]}})"},
  {"filter_join", "{{ [1, 'a', none]|join }} {{ [1, 2]|join(', ') }} {{ users|join(';', attribute='name') }} {{ users|join(d='-', attribute='age') }}", R"({"users":[{"name":"ann","age":3},{"name":"bob","age":5}]})"},
  {"filter_map", "{{ users|map(attribute='name')|list }} {{ ['a', 'b']|map('upper')|join }} {{ users|map(attribute='zip', default='?')|list }} {{ ['a,b']|map('replace', ',', ';')|list }} {{ users|map(attribute='tags.0')|list }}", R"({"users":[{"name":"ann","tags":["x"]},{"name":"bob","tags":["y"]}]})"},
  {"filter_min_max_sum", "{{ [3, 1, 2]|max }} {{ [3, 1, 2]|min }} {{ ['b', 'A', 'c']|max }} {{ ['b', 'A', 'c']|min(case_sensitive=true) }} {{ users|max(attribute='age') }} {{ [1, 2, 3]|sum }} {{ users|sum(attribute='age') }} {{ [0.5]|sum(start=1) }} {{ []|max }}|", R"({"users":[{"name":"ann","age":3},{"name":"bob","age":5}]})"},
  {"filter_select_reject", "{{ range(10)|select('odd')|list }} {{ range(5)|reject('even')|list }} {{ [0, 1, '', 'a', none]|select|list }} {{ [1, 5, 9]|select('gt', 4)|list }} {{ ['a', 'b']|select('in', ['b'])|list }} {{ [1, 2, 3]|reject('divisibleby', 3)|list }} {{ [1, 2, 2]|select('==', 2)|list }}", "{}"},
  {"filter_selectattr", "{{ users|selectattr('admin')|map(attribute='name')|list }} {{ users|rejectattr('admin')|map(attribute='name')|list }} {{ users|selectattr('age', 'gt', 3)|map(attribute='name')|list }} {{ users|selectattr('name', 'equalto', 'bob')|list|length }} {{ users|selectattr('missing', 'defined')|list }}", R"({"users":[{"name":"ann","age":3,"admin":true},{"name":"bob","age":5,"admin":false}]})"},
  {"filter_replace", "{{ 'aaa'|replace('a', 'b') }} {{ 'aaa'|replace('a', 'b', 2) }} {{ 'abc'|replace('', '-') }} {{ 12|replace('1', 'x') }}", "{}"},
  // Replacements that find nothing, with arguments of every kind.
  {"filter_replace_no_match", "{{ s|replace('z', 'y') }}|{{ s|replace(x, 'y') }}|{{ s|replace(n, 'y') }}|{{ s|replace('', '-') }}|{{ s|replace(undefined_thing, 'q') }}|{{ s|replace('z', undefined_thing) }}|{{ 12|replace('3', 'x') }}|{{ s|replace('zz', 'y', 1) }}|{{ s|replace(old='z', new='y') }}|{{ s|replace('&', '&amp;')|replace('<', '&lt;')|replace('>', '&gt;') }}", R"({"s":"a<b>","x":"q","n":5})"},
  {"filter_reverse", "{{ 'héllo'|reverse }} {{ [1, 2, 3]|reverse|list }}", "{}"},
  {"filter_sort", "{{ [3, 1, 2]|sort }} {{ ['b', 'A', 'c']|sort }} {{ ['b', 'A', 'c']|sort(case_sensitive=true) }} {{ [3, 1, 2]|sort(reverse=true) }} {{ users|sort(attribute='age')|map(attribute='name')|list }} {{ users|sort(attribute='team,age')|map(attribute='name')|list }}", R"({"users":[{"name":"ann","age":7,"team":"b"},{"name":"bob","age":5,"team":"a"},{"name":"cy","age":1,"team":"b"}]})"},
  {"filter_string", "{{ 1|string ~ none|string ~ true|string }} {{ [1, 'a']|string }} {{ (1.0)|string }}", "{}"},
  {"filter_trim_truncate", "[{{ '  x y  '|trim }}][{{ 'xxhixx'|trim('x') }}][{{ 'hello world foo bar'|truncate(12) }}][{{ 'hello world foo bar'|truncate(12, true) }}][{{ 'hello world foo bar'|truncate(12, false, '>>', 0) }}][{{ 'short'|truncate(3) }}][{{ 'abcdefghij'|truncate(5, leeway=0) }}]", "{}"},
  {"filter_unique_wordcount", "{{ ['a', 'A', 'b', 'a']|unique|list }} {{ ['a', 'A']|unique(case_sensitive=true)|list }} {{ users|unique(attribute='team')|map(attribute='name')|list }} {{ 'Hello, wörld! foo_bar 42'|wordcount }}", R"({"users":[{"name":"ann","team":"x"},{"name":"bob","team":"x"},{"name":"cy","team":"y"}]})"},
  {"filter_chains_and_calls", "{{ ('a' ~ 'b')|upper }} {{ l|sort|first }} {{ (l|sort)[-1] }} {{ l|map('string')|join('+') }}", R"({"l":[3,1,2]})"},
  {"filter_block", "{% filter upper %}hello {{ name }}{% endfilter %}|{% filter replace('a', 'o')|title %}banana bread{% endfilter %}", R"({"name":"ann"})"},
  // --- groupby, striptags, forceescape, urlencode, xmlattr, filesizeformat, wordwrap ---
  // Groups sorted by the key, folded to lower case unless case-sensitive
  // (the grouper is then the first item's own value); each group is a
  // tuple that also has the attributes grouper and list.
  {"filter_groupby", "{% for g in users|groupby('city') %}{{ g.grouper }}:{{ g.list|map(attribute='name')|join(',') }};{% endfor %}|{% for city, items in users|groupby('city') %}{{ city }}={{ items|length }} {% endfor %}|{{ users|groupby('city', case_sensitive=true)|map(attribute='grouper')|join(',') }}|{{ (users|groupby('city'))[0][0] }}{{ (users|groupby('city'))[0]['list']|length }}{{ (users|groupby('city'))[0].list[0].name }}|{{ users|groupby('city')|first }}|{{ (users|groupby('city'))[1]|string }}|{{ users|groupby('city')|tojson }}|{{ (users|groupby('city'))[1] == ('CA', [users[0], users[2]]) }}{{ (users|groupby('city'))[0] is sequence }}{{ (users|groupby('city'))[0].zip is defined }}", R"({"users":[{"name":"ann","city":"CA"},{"name":"bob","city":"NY"},{"name":"cy","city":"ca"},{"name":"di","city":"Boston"}]})"},
  {"filter_groupby_paths_and_values", "{{ rows|groupby('tags.0')|list }}|{{ rows|groupby('team', default='?')|map(attribute='grouper')|list }}|{{ rows|groupby('x.y', default='z')|map(attribute='grouper')|list }}|{{ (rows[:1]|groupby('x'))[0].grouper is defined }}{{ [{'b': 1}]|groupby('a') }}|{{ [[2, 'b'], [1, 'a'], [2, 'c']]|groupby(0) }}|{{ [[1], [1.0], [true], [0], [false]]|groupby(0) }}|{{ 'abcA'|groupby(none) }}|{{ {'b': 1, 'a': 2}|groupby(0) }}|{{ u|groupby('x') }}|{{ []|groupby('x') }}|{{ [[(1, 2)], [(1, 1)]]|groupby(0) }}|{{ [{'b': 1}]|groupby('a')|map(attribute='list')|list }}|{{ rows[:2]|groupby(attribute='team', default=none, case_sensitive=false)|length }}", R"({"rows":[{"tags":["b","x"],"team":"T"},{"tags":["a"],"team":"t"},{"tags":["B"]}]})"},
  {"error_groupby_missing_attribute", "{{ users|groupby('zip') }}", R"({"users":[{"a":1},{"a":2}]})"},
  {"error_groupby_of_none", "{{ none|groupby('a') }}", "{}"},
  {"error_groupby_unorderable", "{{ [[1], ['a']]|groupby(0) }}", "{}"},
  {"error_groupby_none_keys", "{{ [none, none]|groupby(none) }}", "{}"},
  {"error_groupby_without_attribute", "{{ [1]|groupby }}", "{}"},
  {"error_groupby_unknown_keyword", "{{ [[1]]|groupby(0, reverse=true) }}", "{}"},
  {"filter_striptags", "{{ s|striptags }}|{{ s|safe|striptags }}|{{ none|striptags }}|{{ u|striptags }}|{{ 5|striptags }}|{{ ['<a>']|striptags }}|{{ '<a'|striptags }}|{{ 'a<!-->b-->c'|striptags }}|{{ 'x<!-- <b> -->y'|striptags }}|{{ r|striptags }}|{{ w|striptags }}", R"({"s":"a <b>x</b>  <!-- c <d> -->\n&amp; &lt;y&gt; &nbsp;&#65;&#x42;&copy &notit; &amp &#0; &#128; &#x9D; &#xD800; &#1114112; &#11; &#x110000000000000000; &foo; &; &#; &#x; & amp;","r":"&CounterClockwiseContourIntegral; &abcdefghijklmnopqrstuvwxyzabcdefghijklmn; &ampé &é; &#13; &#65 &#X4b;&lt&gt","w":"a\u3000b\u00a0c\u001fd\te\r\nf"})"},
  {"filter_forceescape", "{{ '<b>'|safe|forceescape }}|{{ '<b>\"&\\''|forceescape }}|{{ none|forceescape }}|{{ u|forceescape }}|{{ [1, '<']|forceescape }}|{{ ('<'|forceescape) + '<' }}|{{ 3.0|forceescape }}", "{}"},
  {"filter_urlencode", "{{ u|urlencode }}|{{ none|urlencode }}|{{ 12|urlencode }}|{{ true|urlencode }}|{{ 1.5|urlencode }}|{{ s|urlencode }}|{{ s|safe|urlencode }}|{{ d|urlencode }}|{{ pairs|urlencode }}|{{ ''|urlencode }}|{{ []|urlencode }}|{{ {'a': 1}|items|urlencode }}|{{ {}|urlencode }}", R"({"s":"a b/c?&=é~_.-+%#","d":{"a b":"c/d","k":[1,"x y"],"n":null,"é":true},"pairs":[["x",1],"ab",{"p":1,"q":2},["é","/ +"]]})"},
  {"error_urlencode_items_not_pairs", "{{ [1]|urlencode }}", "{}"},
  {"error_urlencode_item_too_long", "{{ ['abc']|urlencode }}", "{}"},
  {"error_urlencode_item_too_short", "{{ [[1]]|urlencode }}", "{}"},
  {"filter_xmlattr", "{{ d|xmlattr }}|{{ {}|xmlattr }}|{{ {'a': 1}|xmlattr(false) }}|{{ {'a': 1, 'b': 2}|xmlattr(autospace=false) }}|{{ {1: none, 'k': u}|xmlattr }}|{{ {'k'|safe: '<b>'|safe, 'j': '<', 'x<y': 0}|xmlattr }}|{{ {'a\u00a0b': 2}|xmlattr }}", R"({"d":{"class":"a<b","n":null,"b":true,"l":[1,"\""],"f":2.5}})"},
  {"error_xmlattr_key_not_string", "{{ {1: 2}|xmlattr }}", "{}"},
  {"error_xmlattr_key_with_blank", "{{ {'a b': 2}|xmlattr }}", "{}"},
  {"error_xmlattr_key_with_vertical_tab", "{{ {'a\\x0bb': 2}|xmlattr }}", "{}"},
  {"error_xmlattr_key_with_slash", "{{ {'a/b': 2}|xmlattr }}", "{}"},
  {"error_xmlattr_key_with_equals", "{{ {'a=b': 2}|xmlattr }}", "{}"},
  {"error_xmlattr_key_with_markup_angle", "{{ {'<a>'|safe: 2}|xmlattr }}", "{}"},
  {"error_xmlattr_of_list", "{{ [1]|xmlattr }}", "{}"},
  {"error_xmlattr_of_undefined", "{{ u|xmlattr }}", "{}"},
  {"filter_filesizeformat", "{% for v in vals %}{{ v|filesizeformat }},{{ v|filesizeformat(true) }};{% endfor %}|{{ 3000|filesizeformat(binary=1) }}|{{ 3000|filesizeformat(0) }}", R"({"vals":[0,1,1.0,true,false,2,999,1000,1023,1024,1500,999999,1000000,1e27,1e30,1234567890,-5,-5000,0.5,-0.5,"1e3"," 12 ","1_000","inf","nan","-nan","1e300",18446744073709551615,1e-300,999.99,1000000000000000000000000,1000000000000000000000000000,"1.e5","+.5e4","1e1_0",1e308,-1e300,"\u00a01\u2003"]})"},
  {"error_filesizeformat_of_text", "{{ 'x'|filesizeformat }}", "{}"},
  {"error_filesizeformat_double_underscore", "{{ '1__0'|filesizeformat }}", "{}"},
  {"error_filesizeformat_hex", "{{ '0x10'|filesizeformat }}", "{}"},
  {"error_filesizeformat_of_none", "{{ none|filesizeformat }}", "{}"},
  {"error_filesizeformat_of_undefined", "{{ u|filesizeformat }}", "{}"},
  {"error_filesizeformat_of_list", "{{ [1]|filesizeformat }}", "{}"},
  {"error_filesizeformat_minus_infinity", "{{ '-inf'|filesizeformat }}", "{}"},
  {"error_filesizeformat_nan_payload", "{{ 'nan(1)'|filesizeformat }}", "{}"},
  // Python's textwrap: compound words broken after their hyphens (only for
  // break_on_hyphens that is true itself), dashes between words, long words
  // cut, each line of the text wrapped on its own.
  {"filter_wordwrap", "{{ long|wordwrap }}|{{ long|wordwrap(20) }}|{{ long|wordwrap(12, false) }}|{{ long|wordwrap(12, wrapstring='<br>') }}|{{ 'a<b c<d'|wordwrap(3, wrapstring='<br>'|safe) }}|{{ 'a<b c<d'|safe|wordwrap(3) }}|{{ h|wordwrap(6) }}|{{ h|wordwrap(6, break_on_hyphens=false) }}|{{ h|wordwrap(6, break_on_hyphens=1) }}|{{ h|wordwrap(4) }}|{{ p|wordwrap(5, wrapstring='/') }}|{{ 'ab cd'|wordwrap(2.5) }}|{{ 'abc'|wordwrap(0.5) }}|{{ 'a b'|wordwrap(true) }}|{{ ''|wordwrap(0) }}|{{ 'x---y --z a--b'|wordwrap(3) }}", R"({"long":"Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor incididunt ut labore et dolore magna aliqua. Supercalifragilisticexpialidocious.","h":"well-known state-of-the-art e-mail x-ray -flag 1-2-3 Pr\u00e9-\u00e9cole","p":"  lead\tand tab\n\nsecond  para\u3000x\r\nthird \u00e9 \u0663\u0663\u0663\u0663\u0663\u0663 end"})"},
  {"error_wordwrap_zero_width", "{{ 'a'|wordwrap(0) }}", "{}"},
  {"error_wordwrap_zero_width_of_empty_line", "{{ '\n'|wordwrap(0) }}", "{}"},
  {"error_wordwrap_float_width_cutting_a_word", "{{ 'abc def'|wordwrap(2.5) }}", "{}"},
  {"error_wordwrap_text_width", "{{ 'a b'|wordwrap('3') }}", "{}"},
  {"error_wordwrap_of_none", "{{ none|wordwrap }}", "{}"},
  {"error_wordwrap_of_undefined", "{{ u|wordwrap }}", "{}"},
  {"error_wordwrap_of_number", "{{ 5|wordwrap }}", "{}"},
  {"error_wordwrap_number_wrapstring", "{{ 'a b'|wordwrap(1, wrapstring=1) }}", "{}"},
  // --- pprint ---
  // Python's pformat at width 80: a repr that fits in what is left of its
  // line (counted in characters) stays whole; otherwise items go one a line,
  // dicts sorted by key (mixed key types by type name), long strings cut
  // after white space into adjacent literals.
  {"filter_pprint_scalars", "{{ none|pprint }}|{{ true|pprint }}|{{ -5|pprint }}|{{ big|pprint }}|{{ -0.0|pprint }}|{{ 1e100|pprint }}|{{ 0.1|pprint }}|{{ 'it\'s \"x\"\n'|pprint }}|{{ u|pprint }}|{{ 'a<b'|safe|pprint }}|{{ ['a'|safe]|pprint }}|{{ (1,)|pprint }}|{{ ()|pprint }}|{{ {}|pprint }}|{{ []|pprint }}|{{ ''|pprint }}", R"({"big":18446744073709551615})"},
  {"filter_pprint_sorted_dicts", "{{ d|pprint }}|{{ {'b': 1, 2: 'x', 0.5: none, none: 0, true: [], (1, 'a'): 2, (0, 5): 3, 'A': (2,)}|pprint }}|{{ {'b': {'y': 1, 'x': 2}, 'a': [{'d': 1, 'c': 2}]}|pprint }}", R"({"d":{"role":"user","content":"hi","name":null,"Z":1,"é":2,"":3}})"},
  {"filter_pprint_wrapping", "{{ ['a' * 36, 'b' * 36]|pprint }}|{{ ['a' * 37, 'b' * 36]|pprint }}|{{ ['\u00e9' * 36, 'b' * 36]|pprint }}|{{ ['\\x00' * 18, 'b' * 7]|pprint }}|{{ [['a' * 35, 'b' * 35]]|pprint }}|{{ ((['x' * 30, 'y' * 40],),)|pprint }}|{{ {'key': ['a' * 30, 'b' * 30], 'k2': {'inner': 'c' * 70}}|pprint }}|{{ range(40)|list|pprint }}", "{}"},
  {"filter_pprint_nested", "{{ messages|pprint }}|{{ (messages, [messages[0]], {'m': messages})|pprint }}|{{ users|groupby('r')|pprint }}", R"({"messages":[{"role":"system","content":"You are a helpful assistant that answers briefly and precisely."},{"role":"user","content":"What is the capital of France?","meta":{"ids":[1,2,3],"score":0.75,"tags":["geo","quiz"],"extra":null,"flag":true}},{"role":"assistant","content":"Paris.","tool_calls":[{"function":{"name":"lookup","arguments":{"city":"Paris","fields":["population","area","mayor","founded","rivers"]}}}]}],"users":[{"r":"b","n":"long name number one for the group"},{"r":"a","n":"another fairly long name to break the line"}]})"},
  {"filter_pprint_long_strings", "{{ long|pprint }}|{{ [long]|pprint }}|{{ {'content': long}|pprint }}|{{ lines|pprint }}|{{ [lines, 1]|pprint }}|{{ ('w' * 100)|pprint }}|{{ ('a b ' * 30 ~ '\\x00' * 20)|pprint }}|{{ (' ' * 100 ~ 'x')|pprint }}|{{ (\"it's \" * 20)|pprint }}|{{ ('\\n' * 3)|pprint }}", R"({"long":"Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor incididunt ut labore et dolore magna aliqua.","lines":"first line\nsecond line that is long enough to need a cut somewhere past the width of eighty\r\n\u2028third\u00a0line\u0085\n"})"},
  // Nested past the width: every item still on its own line, the empty
  // string too, and strings cut at each run of white space.
  {"filter_pprint_no_room", "{% for leaf in ['', 'a b c d', ['p q']] %}{% set ns = namespace(v=leaf) %}{% for i in range(20) %}{% set ns.v = {'key' ~ i: ns.v, 'z': ['s t']} if i % 2 else [ns.v, 'w x y'] %}{% endfor %}{{ ns.v|pprint }};{% endfor %}", "{}"},
  {"error_pprint_argument", "{{ 1|pprint(1) }}", "{}"},
  {"error_pprint_keyword", "{{ 1|pprint(width=10) }}", "{}"},
  // --- tojson ---
  {"tojson_values", "{{ d|tojson }}|{{ 'a/é\n\"\\\\'|tojson }}|{{ 2.0|tojson }}|{{ none|tojson }}|{{ undefined_thing|tojson }}|{{ [1, 'x, y: z']|tojson }}|{{ {1: 'a', true: 2}|tojson }}", R"({"d":{"b":1,"a":[true,null,1.5],"c":{"k":"v"}}})"},
  {"tojson_control_chars", "{{ s|tojson }}", R"({"s":"\u0001\u0008\t\u001f\u007f"})"},
  {"tojson_too_many_arguments", "{{ d|tojson(2) }}", R"({"d":{}})"},
  {"tojson_indent_keyword", "{{ d|tojson(indent=2) }}", R"({"d":{}})"},
  {"tojson_unserializable", "{{ {none: 1}|tojson }}", "{}"},
  {"tojson_macro_unserializable", "{% macro m() %}{% endmacro %}{{ m|tojson }}", "{}"},
  // --- tests ---
  {"tests_types", "{% for v in [none, true, 1, 1.5, 'a', [1], {'a': 1}] %}{{ v is none }}{{ v is boolean }}{{ v is integer }}{{ v is float }}{{ v is number }}{{ v is string }}{{ v is mapping }}{{ v is sequence }}{{ v is iterable }}{{ v is true }}{{ v is false }};{% endfor %}", "{}"},
  {"tests_defined", "{{ x is defined }} {{ x is undefined }} {{ y is defined }} {{ y is not defined }} {{ d.k is defined }} {{ d.z is defined }} {{ none is defined }}", R"({"y":null,"d":{"k":1}})"},
  {"tests_numbers", "{{ 3 is odd }} {{ 4 is even }} {{ 9 is divisibleby 3 }} {{ 9 is divisibleby(2) }} {{ 1 is eq 1 }} {{ 1 is ne 1 }} {{ 1 is lt 2 }} {{ 1 is gt 2 }} {{ 2 is le 2 }} {{ 2 is ge 3 }} {{ 2 is equalto 2 }} {{ 2 is in [1, 2] }}", "{}"},
  {"tests_strings_callables", "{{ 'abc' is lower }} {{ 'ABC' is upper }} {{ 'aB' is lower }} {{ m is callable }} {{ 'x' is callable }} {{ range is callable }} {{ 'x'.upper is callable }}", "{}"},
  {"tests_in_conditions", "{% if x is not none and x is string %}str{% endif %}{% if l is sequence and l is not string %}seq{% endif %}", R"({"x":"a","l":[1]})"},
  // --- globals ---
  {"range_forms", "{{ range(3)|list }} {{ range(1, 4)|list }} {{ range(10, 0, -3)|list }} {{ range(0)|list }} {{ range(5, 1)|list }} {{ range(0, 10, 3)|list }} {{ range(-9223372036854775808, -9223372036854775806)|list }} {{ range(u, u - 5, -2)|list }} {{ range(-9223372036854775808, u, 9223372036854775807)|list }}", R"({"u":18446744073709551615})"},
  {"dict_global", "{{ dict(a=1, b=2) }} {{ dict({'x': 1}, y=2) }}", "{}"},
  {"raise_exception", "{% if true %}{{ raise_exception('Conversation roles must alternate') }}{% endif %}", "{}"},
  // --- Python methods (our deliberate extension matches Python here) ---
  {"str_methods_split", "{{ 'a,b,,c'.split(',') }} {{ ' a  b \n c '.split() }} {{ 'a b c'.split(' ', 1) }} {{ 'a,b,c'.rsplit(',', 1) }} {{ '  a b  '.rsplit(none, 1) }} {{ 'x'.split('x') }}", "{}"},
  {"str_methods_strip_case", "[{{ '  x  '.strip() }}][{{ 'xxaxx'.strip('x') }}][{{ '  x '.lstrip() }}][{{ ' x  '.rstrip() }}] {{ 'ab'.upper() }} {{ 'AB'.lower() }} {{ 'hello wORLD o\\'neil'.title() }} {{ 'hELLO'.capitalize() }}", "{}"},
  {"str_methods_search", "{{ 'hello'.startswith('he') }} {{ 'hello'.endswith(('x', 'lo')) }} {{ 'héllo'.find('l') }} {{ 'hello'.find('z') }} {{ 'hello'.rfind('l') }} {{ 'banana'.count('an') }} {{ 'a-b'.replace('-', '+') }} {{ '-'.join(['a', 'b']) }} {{ '123'.isdigit() }} {{ 'a1'.isalpha() }}", "{}"},
  {"str_methods_format", "{{ '{} and {}'.format(1, 'b') }} {{ '{1}{0}'.format('a', 'b') }} {{ '{name}!'.format(name='x') }} {{ '{{literal}}'.format() }}", "{}"},
  {"dict_methods", "{{ d.keys()|list }} {{ d.values()|list }} {{ d.items()|list }} {{ d.get('a') }} {{ d.get('z') }} {{ d.get('z', 0) }}", R"({"d":{"a":1,"b":[2]}})"},
  {"split_lines_json", "{% for line in text.split('\n') if line|trim %}<{{ line|trim }}>{% endfor %}", R"({"text":"{\"a\": 1}\n\n  {\"b\": 2}  \n"})"},
  // The rest of str's methods, with their optional arguments.
  {"str_methods_padding", "[{{ 'abc'.center(8) }}][{{ 'abc'.center(9, '*') }}][{{ 'ab'.center(7, 'é') }}][{{ 'abc'.center(2) }}][{{ 'é'.ljust(4, 'ü') }}][{{ 'abc'.rjust(6) }}][{{ '-42'.zfill(6) }}][{{ '+x'.zfill(4) }}][{{ 'ab'.zfill(1) }}][{{ ''.zfill(2) }}][{{ 'a\tbc\td\n\tx'.expandtabs() }}][{{ 'a\tb'.expandtabs(3) }}][{{ 'a\tb'.expandtabs(tabsize=0) }}][{{ 'é\tb'.expandtabs(-1) }}]", "{}"},
  {"str_methods_search_ranges", "{{ 'hello'.find('l', 3) }} {{ 'hello'.find('l', -2) }} {{ 'hello'.find('l', 0, 2) }} {{ 'hello'.find('', 5) }} {{ 'hello'.find('', 6) }} {{ 'héllo'.rfind('l', 0, 4) }} {{ 'hello'.find('l', none, 3) }} {{ 'héllo'.index('o', -3) }} {{ 'hello'.rindex('l') }} {{ 'banana'.count('a', 2) }} {{ 'banana'.count('a', 2, -1) }} {{ 'bañana'.count('') }} {{ 'banana'.count('', 9) }} {{ 'hello'.startswith('l', 2) }} {{ 'hello'.startswith(('x', 'e'), 1) }} {{ 'hello'.endswith('l', 0, 4) }} {{ 'hello'.startswith('', 6) }} {{ 'hello'.startswith(('h', 1)) }} {{ 'hello'.find('l', 18446744073709551615) }} {{ [1, 2].index(2, -9223372036854775808) }}", "{}"},
  {"str_methods_partition_lines", "{{ 'a,b,c'.partition(',') }} {{ 'a,b,c'.rpartition(',') }} {{ 'abc'.partition('x') }} {{ 'abc'.rpartition('x') }} {{ 'pre_x'.removeprefix('pre_') }} {{ 'x.txt'.removesuffix('.txt') }} {{ 'ab'.removeprefix('abc') }} {{ 'ab'.removesuffix('') }} {{ 'a\nb\r\nc\rd\u2028'.splitlines(true) }} {{ 'a\nb'.splitlines(keepends=1) }} {{ 'a b c'.split(maxsplit=1) }} {{ 'a,b'.rsplit(sep=',') }} {{ 'aaa'.replace('a', 'b', 2) }}", "{}"},
  {"str_methods_case_more", "{{ 'Straße ΑΣ İx ﬃ'.casefold() }} {{ 'Hello ΣΑΣ ß ǅ'.swapcase() }} {{ 'aΣ ΣΣ'.swapcase() }} {{ 'Hello World 2X'.istitle() }} {{ 'Hello World 2x'.istitle() }} {{ 'ǅa Ǉ'.istitle() }} {{ ''.istitle() }} {{ 'ΑΣ'.istitle() }}", "{}"},
  // Character classes outside ASCII, also seen by the filters that look for words.
  {"str_methods_char_classes", "{{ 'héllo'.isalpha() }} {{ '中文'.isalpha() }} {{ 'ª·'.isalpha() }} {{ 'ab½'.isalnum() }} {{ '½'.isnumeric() }} {{ '½'.isdigit() }} {{ '²'.isdigit() }} {{ '²'.isdecimal() }} {{ '٣'.isdecimal() }} {{ ''.isdecimal() }} {{ ' \t\u3000\\x1c'.isspace() }} {{ '\\x85'.isspace() }} {{ 'abc'.isprintable() }} {{ ''.isprintable() }} {{ 'a\n'.isprintable() }} {{ '\u00a0'.isprintable() }} {{ ''.isascii() }} {{ 'é'.isascii() }} {{ '_x1'.isidentifier() }} {{ '1x'.isidentifier() }} {{ 'éa·'.isidentifier() }} {{ 'a-b'.isidentifier() }} {{ 'naïve ½ x·y ٣٤ ǅ-Ǉ 中文'|wordcount }}|{{ 'ab·cd ef' | wordwrap(3) }}", "{}"},
  {"list_tuple_dict_methods", "{{ [1, 2, 1].count(1) }} {{ (1, 2, 1).count(1) }} {{ [1, true, 1.0].count(1) }} {{ [1, 2, 1].index(1, 1) }} {{ [1, 2, 3].index(3, -1) }} {{ ('a', 'b').index('b') }} {{ l.copy() }} {{ l.copy() is sameas l }} {{ d.copy() }} {{ {}.fromkeys(['a', 'b', 'a']) }} {{ d.fromkeys('xy', 0) }} {{ d.get('copy') }} {{ d['copy'] }} {{ d.copy is callable }}", R"({"l":[1,[2]],"d":{"copy":1,"k":[2]}})"},
  // The default stands in for each missing part of the path; a none default is no default.
  {"filter_map_default_per_part", "{{ [{'a': {}}, {}, {'a': {'b': 1}}]|map(attribute='a.b', default={'b': 5})|list }}|{{ [{'a': {'b': 2}}, {}]|map(attribute='a.b', default=7)|list }}|{{ [{}]|map(attribute='x', default=none)|first is defined }}", "{}"},
  {"error_str_index_missing", "{{ 'hello'.index('z') }}", "{}"},
  {"error_str_rindex_window", "{{ 'hello'.rindex('h', 1) }}", "{}"},
  {"error_str_center_fill", "{{ 'abc'.center(9, 'xy') }}", "{}"},
  {"error_str_zfill_float", "{{ 'abc'.zfill(5.0) }}", "{}"},
  {"error_str_find_keyword", "{{ 'hello'.find(sub='l') }}", "{}"},
  {"error_str_find_float_index", "{{ 'hello'.find('l', 1.5) }}", "{}"},
  {"error_str_partition_empty", "{{ 'abc'.partition('') }}", "{}"},
  {"error_str_startswith_list", "{{ 'abc'.startswith(['a']) }}", "{}"},
  {"error_str_splitlines_overflow", "{{ 'a'.splitlines(18446744073709551615) }}", "{}"},
  {"error_str_replace_count", "{{ 'aaa'.replace('a', 'b', 'x') }}", "{}"},
  {"error_list_index_missing", "{{ [1, 2].index(5) }}", "{}"},
  {"error_tuple_index_missing", "{{ (1, 2).index(1, 1) }}", "{}"},
  {"error_tuple_copy", "{{ (1, 2).copy() }}", "{}"},
  {"error_dict_fromkeys_unhashable", "{{ {}.fromkeys([[1]]) }}", "{}"},
  // --- whitespace control ---
  {"ws_trim_lstrip", "a\n  {% if true %}\n  x\n  {% endif %}\nb\n", "{}"},
  {"ws_comment_line", "a\n  {# comment #}\nb", "{}"},
  {"ws_comment_inline", "a  {# c #}  \nb", "{}"},
  {"ws_print_not_stripped", "a\n  {{ 1 }}\nb", "{}"},
  {"ws_plus_lstrip", "a\n  {%+ if true %}x{% endif %}\nb", "{}"},
  {"ws_plus_trim", "a\n{% if true +%}\nx{% endif %}\nb", "{}"},
  {"ws_minus", "a \n {%- if true -%} \n x {%- endif %}\nb {{- 1 -}} c", "{}"},
  {"ws_minus_comment", "x  {#- c -#}\n  y", "{}"},
  {"ws_inline_tags", "x {% if true %}y{% endif %}\n", "{}"},
  {"ws_same_line_after_tag", "{% if true %}  {% endif %}|{% if true %}\n  {% endif %}|  {% if true %}{% endif %}|", "{}"},
  {"ws_trailing_newlines", "{{ 1 }}\n\n", "{}"},
  {"ws_crlf", "a\r\nb{% if true %}\r\nc{% endif %}\r\n", "{}"},
  {"ws_for_lines", "{% for i in [1, 2] %}\n  {{ i }}\n{% endfor %}\nend", "{}"},
  {"ws_raw", "x\n\t {% raw %}\n{{ a }}{% endraw %}\nz|{% raw -%}   a  {%- endraw %}|   {%- raw %} {% b %} {% endraw -%}   c", "{}"},
  {"ws_block_in_line", "list: {% for x in l %}{{ x }}{% if not loop.last %}, {% endif %}{% endfor %}.", R"({"l":[1,2,3]})"},
  {"block_tag", "{% block content %}inside{% endblock %}|{% block x %}y{% endblock x %}", "{}"},
  // --- undefined handling ---
  {"undefined_lenient", "[{{ x }}][{% if x %}t{% else %}f{% endif %}][{% for i in x %}{{ i }}{% endfor %}][{{ x|length }}][{{ d.missing }}][{{ l[5] }}]", R"({"d":{},"l":[]})"},
  {"undefined_attribute_error", "{{ x.y }}", "{}"},
  {"undefined_nested_error", "{{ d.missing.deeper }}", R"({"d":{}})"},
  {"undefined_item_error", "{{ x['k'] }}", "{}"},
  {"undefined_arithmetic_error", "{{ x + 1 }}", "{}"},
  {"undefined_call_error", "{{ x() }}", "{}"},
  // --- `%` formatting and the format filter (Python's printf-style rules) ---
  {"percent_conversions", "{{ '%s|%r|%a|%d|%i|%u|%o|%x|%X|%e|%E|%f|%F|%g|%G|%c|%c|%%' % ('é', 'it\\'s', 'é\\u2028😀', 42, -7, 3, 8, 255, 255, 12345.678, 0.00012, 2.5, 1.5, 1e-5, 1e20, 233, 'ü') }}", "{}"},
  {"percent_flags_width_precision", "{{ '%05d|%-05d|%+05d|% d|% +d|%#x|%#X|%#o|%#5x|%#05x|%.3x|%#.3x|%-#8o|%#.0f|%#g|%#.0e|%.3d|%08.3d|%+.2e|% 08.2f' % (-3, -3, 3, 3, 5, 255, 255, 8, 255, 255, 5, 5, 8, 2.0, 1.0, 15.0, -5, -5, 12345.6789, 2.25) }}", "{}"},
  {"percent_star_and_modifiers", "{{ '%*d|%-*d|%*s|%.*f|%.*s|%*.*f|%hd|%ld|%Ls|' % (4, 1, -4, 2, 3, 'é', 2, 3.14159, 1, 'ab', 8, 1, 3.14159, 1, 2, 'x') }}|{{ '%*s|%.*s|' % (true, 'x', false, 'x') }}", "{}"},
  // Widths and precisions count characters, not bytes.
  {"percent_characters", "{{ '%.2s|%5s|%-5s|%3.1s|%.3r|%.4a|%5c|%-3c|' % (s, 'é', '😀a', s, s, s, 'é', 65) }}", R"({"s":"héllo😀"})"},
  // int() of a float (exact, however large), booleans, unsigned 64-bit ints.
  {"percent_numbers", "{{ '%d|%d|%i|%d|%d|%x|%o|%X|%d|%x|%o' % (1.9, -0.5, 1e20, 1e300, true, false, true, -255, u, u, m) }}|{{ '%f|%e|%.3g|%d|%.2f' % (u, u, u, 1.8e19, 3) }}", R"({"u":18446744073709551615,"m":-9223372036854775808})"},
  {"percent_floats", "{{ '%.15f|%.30e|%.20g|%#.20g|%.0e|%g|%g|%g|%.0f|%.0f|%.1f|%.1000000g|%.17g|%.330f' % (0.1, 0.1, 1/3, 1/3, 5e-324, 1e16, 1e-4, 123456789.0, 0.5, 1.5, 0.25, 0.1, 1e300, 1e308) }}", "{}"},
  // Python writes infinities and NaN itself: no "-nan", upper case for %F %E %G.
  {"percent_inf_nan", "{% set i = inf|float %}{% set n = i - i %}{{ '%f|%F|%+f|% e|%05g|%-5G|%E|%+.2f|%f' % (i, -i, n, n, -i, n, i, -n, -n) }}", R"({"inf":"inf"})"},
  // %s and %r of every kind of value; undefined formats as "" with %s.
  {"percent_values", "{% set ns = namespace(a=1) %}{% macro m() %}{% endmacro %}{{ '%s|%r|%s|%r|%s|%r|%s|%s|%s|%r|%s' % ([1, 'a', none], {'k': (1,)}, none, true, 1.5, -0.0, ns, m, nothing, nothing, 'x'|safe) }}|{{ '%s' % nothing }}|{{ 'x' % nothing }}", "{}"},
  // A tuple supplies the arguments; a dict, a list and undefined are
  // mappings (used or not); anything else is the one argument.
  {"percent_argument_kinds", "{{ '%s' % ((1, 2),) }}|{{ '%s' % (1,) }}|{{ '%s' % [1, 2] }}|{{ 'x' % [1] }}|{{ '%s' % d }}|{{ 'x' % d }}|{{ 'x' % () }}|{{ '' % () }}|{{ 'a%%b' % () }}|{{ '%%' % {} }}|{{ fmt % l }}", R"({"d":{"a":1},"fmt":"<%s>","l":[1]})"},
  {"percent_mapping_keys", "{{ '%(name)s is %(age)d, %(name)r %(age)5.1f' % d }}|{{ '%(a(b))s|%((a))s|%(a)s%(a)s' % {'a(b)': 1, '(a)': 2, 'a': 3} }}|{{ '%(k)s' % {'k': {'x': [1, none]}} }}", R"({"d":{"name":"Bob","age":42.7}})"},
  {"percent_in_expressions", "{% set x = '%s!' % 'hi' %}{{ x }}{{ x|length }}|{{ '%s' % 1 ~ 2 }}|{{ '%d' % 3 * 2 }}|{{ ('%s' ~ '-%s') % (1, 2) }}|{{ ['%s', '%d']|map('format', 1)|join(',') }}|{{ '%s' % 'a' is string }}", "{}"},
  // Jinja2's format filter: str(value) % (kwargs or args).
  {"format_filter", "{{ '%s, %s!'|format('Hello', 'World') }}|{{ '%s'|format((1, 2)) }}|{{ '%(a)s-%(b)s'|format(a=1, b=2) }}|{{ '%(a)s-%(b)s'|format(**d) }}|{{ '%s-%s'|format(*l) }}|{{ '%s'|format(a=1) }}|{{ 'x'|format(a=1) }}|{{ 'x'|format() }}|{{ 5|format }}|{{ none|format }}|{{ nothing|format }}|{{ l|format }}|{{ '%s'|format(nothing) }}", R"({"d":{"a":1,"b":2},"l":[1,2]})"},
  // A markup format escapes what it inserts and stays markup.
  {"percent_markup", "{{ ('%s|%r|%a|%d|%.1f|%5s|%s|%s'|safe) % ('<é>', '<é>', '<é>', 3, 2.25, '&', '<b>'|safe, none) }}|{{ ('%r'|safe) % ('<'|safe) }}|{{ ('%(a)s %(b)r'|safe) % {'a': '<', 'b': '>'} }}|{{ ('%s'|safe) % [1, '<'] }}|{{ (('%s'|safe) % '<') ~ '<' }}|{{ (('%s'|safe) % '<') + '<' }}|{{ ('%s'|escape) % '&' }}|{{ ('%s %s'|safe)|format('<', 1) }}|{{ '%s'|format('<'|safe) }}", "{}"},
  {"error_percent_not_enough_args", "{{ '%s %s' % (1,) }}", "{}"},
  {"error_percent_not_all_converted", "{{ '%s' % (1, 2) }}", "{}"},
  {"error_percent_single_not_converted", "{{ 'x' % 5 }}", "{}"},
  {"error_percent_real_number_required", "{{ '%d' % 'a' }}", "{}"},
  {"error_percent_integer_required", "{{ '%x' % 1.0 }}", "{}"},
  {"error_percent_float_of_str", "{{ '%f' % 'a' }}", "{}"},
  {"error_percent_unsupported_char", "{{ '%z' % 1 }}", "{}"},
  {"error_percent_unsupported_non_ascii", "{{ 'é%é' % 1 }}", "{}"},
  {"error_percent_after_modifiers", "{{ '%5%' % 1 }}", "{}"},
  {"error_percent_incomplete", "{{ '%' % () }}", "{}"},
  {"error_percent_incomplete_width", "{{ '%5' % 1 }}", "{}"},
  {"error_percent_incomplete_key", "{{ '%(a' % {} }}", "{}"},
  {"error_percent_requires_mapping", "{{ '%(a)s' % 5 }}", "{}"},
  {"error_percent_missing_key", "{{ '%(b)s' % {'a': 1} }}", "{}"},
  {"error_percent_key_of_list", "{{ '%(a)s' % [1] }}", "{}"},
  {"error_percent_key_of_undefined", "{{ '%(a)s' % nothing }}", "{}"},
  {"error_percent_mapping_then_positional", "{{ '%(a)s %s' % {'a': 1} }}", "{}"},
  {"error_percent_char_requires", "{{ '%c' % 'ab' }}", "{}"},
  {"error_percent_char_float", "{{ '%c' % 1.0 }}", "{}"},
  {"error_percent_char_range", "{{ '%c' % 1114112 }}", "{}"},
  {"error_percent_star_wants_int", "{{ '%*d' % ('a', 1) }}", "{}"},
  {"error_percent_star_missing", "{{ '%*d' % (5,) }}", "{}"},
  {"error_percent_int_of_inf", "{{ '%d' % (inf|float) }}", R"({"inf":"-inf"})"},
  {"error_percent_int_of_undefined", "{{ '%d' % (nothing,) }}", "{}"},
  {"error_percent_width_too_big", "{{ '%99999999999999999999d' % 1 }}", "{}"},
  {"error_percent_precision_too_big", "{{ '%.99999999999d' % 1 }}", "{}"},
  {"error_percent_star_precision_overflow", "{{ '%.*d' % (10000000000, 5) }}", "{}"},
  {"error_percent_markup_hex", "{{ ('%x'|safe) % 5 }}", "{}"},
  {"error_percent_markup_char", "{{ ('%c'|safe) % 5 }}", "{}"},
  {"error_percent_markup_star", "{{ ('%*d'|safe) % (5, 1) }}", "{}"},
  {"error_format_positional_and_keyword", "{{ '%s'|format(1, a=1) }}", "{}"},
  {"error_format_no_args", "{{ '%s'|format() }}", "{}"},
  {"error_format_too_many_args", "{{ '%s'|format(1, 2) }}", "{}"},
  // --- str.format and format_map: fields, conversions, nested specs, the format-spec mini-language ---
  {"str_format_fields", "{{ '{}-{}'.format(1, 'b') }}|{{ '{1}{0}{1}'.format('a', 'b') }}|{{ '{name}/{0}'.format(1, name='x') }}|{{ '{{}}{{{0}}}}}'.format(5) }}|{{ '{0[1]}{0[0]}|{m[content]}'.format(l, m=d) }}|{{ '{}{}'.format(*l) }}|{{ '{a}'.format(**d) }}|{{ 'no fields'.format(1, x=2) }}|{{ '[{}]'.format(missing) }}", R"({"l":[1,2],"d":{"content":"hi","a":"A","1":"one"}})"},
  {"str_format_conversions", "{{ '{!s}|{!r}|{!a}|{0!r:>12}|{1!a:^12}|{2!r}|{3!s:.2}|{4!r}'.format('héllo', 'é\\n', [1, 'x', none], none, true) }}|{{ '{!r}'.format(d) }}", R"({"d":{"k":"it's"}})"},
  {"str_format_nested_specs", "{{ '{:>{}}|{:{}.{}f}'.format('x', 5, 3.14159, 9, 2) }}|{{ '{0:{fill}^{w}}|{1:{w}}'.format('ab', 7, fill='*', w=6) }}|{{ '{:{}{}}'.format(42, '>', 6) }}", "{}"},
  // Widths and precisions count characters: the fill may be any character.
  {"str_format_strings", "{{ '{:<6}|{:>6}|{:^7}|{:*^8.2}|{:é>5}|{:.3}|{:05}|{:s}|{::<4}'.format(s, s, s, s, 'ab', s, 'ab', s, 'a') }}|{{ '{:\U0001F600^6}|{:.0}|{:3}'.format('日本', s, '') }}", R"({"s":"héllo"})"},
  {"str_format_integers", "{{ '{:d}|{:+d}|{: d}|{:-d}|{:b}|{:#b}|{:o}|{:#o}|{:x}|{:#X}|{:c}|{:c}|{:n}'.format(42, 42, 42, -42, 42, -5, 8, 8, 255, 255, 233, 128512, 1234567) }}|{{ '{:,}|{:_}|{:_x}|{:_b}|{:08,}|{:010,}|{:=+8}|{:^+9}|{:*<6}|{:#010x}|{:0=12_}|{:>6c}'.format(1234567, -1234567, 48879, 255, 12345, -1234, 7, 7, 7, 255, 1234, 65) }}|{{ '{}|{:d}|{:>5}|{:x}|{:b}|{:,}'.format(true, true, false, u, u, u) }}", R"({"u":18446744073709551615})"},
  // A float without a type is repr-like: str() of the value, or 'g' keeping a point.
  {"str_format_floats", "{{ '{:.2f}|{:e}|{:.3E}|{:g}|{:G}|{:%}|{:.1%}|{:,.2f}|{:+.1f}|{:010.3f}|{:-^12.1f}|{:_}'.format(3.14159, 1234.5, 0.000123, 1e-5, 1e20, 0.25, 0.125, 1234567.891, 2.25, -3.14159, 2.5, 1234567.0) }}|{{ '{:.3}|{:.3}|{:.3}|{}|{}|{}|{:.0f}|{:#.0f}|{:#}|{:#g}|{:.1000g}|{:n}|{:.20}|{:z.1f}|{:z}|{:f}|{:010}'.format(1.0, 100.0, 1234.5, 1e16, 0.1 + 0.2, -0.0, 2.5, 1.0, 1e16, 0.5, 0.1, 1234567.0, 0.1, -0.04, -0.0, 1e22, -1.5) }}|{% set i, n = i|float, n|float %}{{ '{:e}|{:E}|{:+}|{:010}|{:f}'.format(i, -i, n, -i, n) }}", R"({"i":"inf","n":"nan"})"},
  {"str_format_ints_as_floats", "{{ '{:.2f}|{:e}|{:%}|{:g}|{:.1f}|{:,.1f}'.format(3, 12345678901234567890, true, 10 ** 17, u, -1234567) }}", R"({"u":18446744073709551615})"},
  {"str_format_other_values", "{{ '{}|{}|{}|{}|{}|{:}'.format(none, [1, 'a'], {'k': none}, (1,), (), missing) }}|{{ '{0[k]}|{0[k]!r}'.format({'k': [none, 2.5]}) }}", "{}"},
  // A markup format escapes what it inserts (markup itself stays as it is) and gives markup.
  {"str_format_markup", "{{ ('<{}>|{!r}|{:>4}|{}|{}'|safe).format('&', '<', 1, '<b>'|safe, none) }}|{{ (('{}'|safe).format('<') ~ '<') }}|{{ (('{}'|safe).format('<') + '<') }}|{{ '{}|{!r}|{:>4}'.format('<b>'|safe, 'x'|safe, '<'|safe) }}", "{}"},
  {"str_format_map", "{{ '{role}: {content}'.format_map(d) }}|{{ '{k[0]}{k[1]:>3}'.format_map({'k': [1, 2]}) }}|{{ 'plain'.format_map({}) }}", R"({"d":{"role":"user","content":"hi"}})"},
  {"error_str_format_auto_then_manual", "{{ '{} {0}'.format(1) }}", "{}"},
  {"error_str_format_manual_then_auto", "{{ '{0} {}'.format(1) }}", "{}"},
  {"error_str_format_missing_index", "{{ '{} {}'.format(1) }}", "{}"},
  {"error_str_format_missing_keyword", "{{ '{x}'.format(1, y=2) }}", "{}"},
  {"error_str_format_lone_close", "{{ 'a}b'.format() }}", "{}"},
  {"error_str_format_lone_open", "{{ 'a{'.format() }}", "{}"},
  {"error_str_format_unclosed_field", "{{ '{0'.format(1) }}", "{}"},
  {"error_str_format_unclosed_spec", "{{ '{0:>{1}'.format(1, 2) }}", "{}"},
  {"error_str_format_brace_in_name", "{{ '{a{b}'.format(a=1) }}", "{}"},
  {"error_str_format_missing_bracket", "{{ '{0[1}'.format(l) }}", "{\"l\":[1,2]}"},
  {"error_str_format_after_bracket", "{{ '{0[0]x}'.format(l) }}", "{\"l\":[1,2]}"},
  {"error_str_format_empty_attribute", "{{ '{0[]}'.format(l) }}", "{\"l\":[1,2]}"},
  {"error_str_format_unknown_conversion", "{{ '{!x}'.format(1) }}", "{}"},
  {"error_str_format_conversion_then_text", "{{ '{!rx}'.format(1) }}", "{}"},
  {"error_str_format_recursion", "{{ '{:{:{}}}'.format(1, 2, 3) }}", "{}"},
  {"error_str_format_too_many_digits", "{{ '{:99999999999999999999}'.format(1) }}", "{}"},
  {"error_str_format_int_code_of_str", "{{ '{:d}'.format('s') }}", "{}"},
  {"error_str_format_str_code_of_int", "{{ '{:s}'.format(1) }}", "{}"},
  {"error_str_format_int_code_of_float", "{{ '{:x}'.format(1.5) }}", "{}"},
  {"error_str_format_spec_of_none", "{{ '{:>5}'.format(none) }}", "{}"},
  {"error_str_format_spec_of_list", "{{ '{:s}'.format([1]) }}", "{}"},
  {"error_str_format_spec_of_undefined", "{{ '{:>5}'.format(missing) }}", "{}"},
  {"error_str_format_invalid_spec", "{{ '{:abc}'.format(1) }}", "{}"},
  {"error_str_format_grouping_of_str", "{{ '{:,}'.format('s') }}", "{}"},
  {"error_str_format_both_groupings", "{{ '{:_,}'.format(1) }}", "{}"},
  {"error_str_format_grouping_of_n", "{{ '{:,n}'.format(1) }}", "{}"},
  {"error_str_format_sign_of_str", "{{ '{:+}'.format('s') }}", "{}"},
  {"error_str_format_equals_of_str", "{{ '{:=5}'.format('s') }}", "{}"},
  {"error_str_format_alternate_of_str", "{{ '{:#}'.format('s') }}", "{}"},
  {"error_str_format_z_of_int", "{{ '{:z}'.format(1) }}", "{}"},
  {"error_str_format_precision_of_int", "{{ '{:.2}'.format(5) }}", "{}"},
  {"error_str_format_missing_precision", "{{ '{:.}'.format(1.0) }}", "{}"},
  {"error_str_format_char_out_of_range", "{{ '{:c}'.format(1114112) }}", "{}"},
  {"error_str_format_char_with_sign", "{{ '{:+c}'.format(65) }}", "{}"},
  {"error_str_format_float_precision_too_big", "{{ '{:.3000000000f}'.format(1.0) }}", "{}"},
  {"error_str_format_markup_spec", "{{ ('{:>3}'|safe).format('<'|safe) }}", "{}"},
  {"error_str_format_map_keywords", "{{ '{a}'.format_map(d, x=1) }}", "{\"d\":{}}"},
  {"error_str_format_map_two_args", "{{ '{a}'.format_map(d, d) }}", "{\"d\":{}}"},
  {"error_str_format_map_positional", "{{ '{}'.format_map(d) }}", "{\"d\":{\"a\":1}}"},
  {"error_str_format_map_missing_key", "{{ '{b}'.format_map(d) }}", "{\"d\":{\"a\":1}}"},
  {"error_str_format_map_of_list", "{{ '{a}'.format_map([1]) }}", "{}"},
  {"error_str_format_map_of_undefined", "{{ '{a}'.format_map(missing) }}", "{}"},
  // --- errors ---
  {"error_unknown_filter", "{{ 1|no_such_filter }}", "{}"},
  // Unknown filter and test names are looked up when they run where they
  // sit in an `if` or a conditional expression, with no new scope between.
  {"unknown_names_not_run", "{% if false %}{{ x|nosuch }}{{ x is nosuch }}{% set y = x|nosuch %}{% with z = x|nosuch %}{% endwith %}{% for i in x|nosuch %}{% endfor %}{% elif true %}a{% endif %}{{ x|nosuch(1) if false else 'b' }}{% for i in [1] %}{% if false %}{{ i|nosuch }}{% endif %}{% endfor %}{% macro m() %}{% if false %}{{ 1|nosuch }}{% endif %}{% endmacro %}{{ m() }}", "{}"},
  {"error_unknown_filter_run_in_if", "{% if true %}{{ x|nosuch }}{% endif %}", "{}"},
  {"error_unknown_test_in_condition", "{% if x is nosuch %}{% endif %}", "{}"},
  {"error_unknown_filter_in_loop_in_if", "{% if false %}{% for i in [] %}{{ i|nosuch }}{% endfor %}{% endif %}", "{}"},
  {"error_unknown_filter_in_macro_default_in_if", "{% if false %}{% macro m(a=x|nosuch) %}{% endmacro %}{% endif %}", "{}"},
  {"error_unknown_filter_in_set_block_in_if", "{% if false %}{% set y %}{{ x|nosuch }}{% endset %}{% endif %}", "{}"},
  {"error_unknown_filter_after_one_not_run", "{% if false %}{{ x|nosuch }}{% endif %}{{ 1|nosuch2 }}", "{}"},
  {"error_unknown_test", "{{ 1 is no_such_test }}", "{}"},
  {"error_unknown_tag", "{% frobnicate %}", "{}"},
  {"error_unclosed_if", "{% if true %}x", "{}"},
  {"error_unclosed_print", "{{ 1 + }}", "{}"},
  {"error_unclosed_var", "{{ x", "{}"},
  {"error_unclosed_string", "{{ 'abc }}", "{}"},
  {"error_stray_endfor", "{% endfor %}", "{}"},
  {"error_bad_operand", "{{ 'a' - 1 }}", "{}"},
  {"error_division_by_zero", "{{ 1 / 0 }} {{ 1 // 0 }}", "{}"},
  {"error_compare_types", "{{ 1 < 'a' }}", "{}"},
  {"error_iterate_int", "{% for x in 5 %}{% endfor %}", "{}"},
  {"error_not_callable", "{{ 'x'() }}", "{}"},
  {"error_setattr_non_namespace", "{% set d = {} %}{% set d.x = 1 %}", "{}"},
  {"error_unpack", "{% set a, b = [1, 2, 3] %}", "{}"},
  {"error_sort_mixed", "{{ [1, 'a']|sort }}", "{}"},
  {"error_break_outside_loop", "{% break %}", "{}"},
  {"error_not_without_operand", "{{ [not] }}", "{}"},
  {"error_break_in_macro_in_loop", "{% for i in [1] %}{% macro m() %}{% break %}{% endmacro %}{{ m() }}{% endfor %}", "{}"},
  {"error_unhashable_key", "{{ {[1]: 2} }}", "{}"},
};
// clang-format on

std::string read_file(const std::string& path) {
  // Opening in binary mode keeps the bytes exactly as stored, so carriage returns are not
  // translated on any platform. If the file cannot be opened, nothing is copied and the function
  // returns an empty string rather than throwing.
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  // Streaming the whole file buffer into a stringstream reads the entire file in one step,
  // whatever its length, without a manual loop or a size query.
  ss << in.rdbuf();
  return ss.str();
}

// A runtime row that owns its strings and an already parsed context. This lets rows from the
// literal table and rows generated from chat_context share one type and one list. A row's position
// in that list is also the position of its reference result.
struct Row {
  std::string name;
  std::string tmpl;
  // An ordered_json keeps object keys in insertion order. Loops over maps, printed dicts and dumps
  // therefore see keys as written; for example {"z":1,"a":2,"m":3} iterates z, a, m. The same
  // order is written to the Python side.
  nlohmann::ordered_json context;
};

// The table above plus whole prompts of a realistic chat template.
std::vector<Row> all_rows() {
  // Rows are appended in a fixed order: every table case in declaration order, then the chat rows.
  // The test pairs row i with result i, so the cases file and the test's walk must both come from
  // this one vector.
  std::vector<Row> rows;
  // Each JSON context string is parsed here. A syntax error throws out of all_rows instead of
  // producing a row with an empty context.
  for (const Case& c : kCases) rows.push_back({c.name, c.tmpl, nlohmann::ordered_json::parse(c.context)});
  // The chat template is read once and shared by all four chat rows. TESSIL_TEST_DATA is used as
  // the directory that holds both this template and the Python reference script.
  const std::string chat = read_file(std::string(TESSIL_TEST_DATA) + "/chat_template.jinja");
  // Three conversation lengths that end on different message kinds. With 2 turns the messages are
  // system and user. With 7 they end on an assistant tool call without a result (i = 6). With 20
  // they end on a tool result (i = 19, and 19 % 4 is 3).
  for (int turns : {2, 7, 20}) {
    rows.push_back({"chat_template_" + std::to_string(turns), chat, tessil::jinja::testing::chat_context(turns)});
  }
  // Six turns give system, user, assistant tool call, tool result, assistant text, user, so this
  // variant ends on a user message.
  auto no_docs = tessil::jinja::testing::chat_context(6);
  // Assigning to keys that already exist keeps their place in the ordered object, so only their
  // values change. Documents and tools become empty arrays rather than being removed, so the
  // template still finds the variables but iterates over nothing.
  no_docs["documents"] = nlohmann::ordered_json::array();
  no_docs["tools"] = nlohmann::ordered_json::array();
  // Erasing developer_instruction makes it undefined in the template, not empty. The template
  // therefore takes whatever branch it has for a missing variable.
  no_docs.erase("developer_instruction");
  // A key the generator never sets. Because the object is ordered, it is appended after
  // response_format, at the end of the context.
  no_docs["reasoning_effort"] = "NONE";
  rows.push_back({"chat_template_no_tools_system_as_developer", chat, no_docs});
  // The vector is returned by value and then copied to the heap in SetUpTestSuite.
  return rows;
}

// The fixture runs the Python reference renderer once for the whole suite instead of once per row.
// It keeps both the rows and the parsed results in static pointers that the single test reads. The
// statics are allocated in SetUpTestSuite and freed in TearDownTestSuite.
class JinjaConformance : public ::testing::Test {
 protected:
  // The steps run in this order. The rows are built; every row is written to one JSON file in a
  // fresh temporary directory; the script renders them all and writes a results file; the results
  // are parsed. Both files and the directory are removed before the exit status is asserted.
  static void SetUpTestSuite() {
    // The rows are kept on the heap behind a static pointer so they live from suite setup to suite
    // teardown. The test also indexes exactly the list that was sent to Python.
    rows_ = new std::vector<Row>(all_rows());
    nlohmann::ordered_json cases = nlohmann::ordered_json::array();
    // Each case becomes an object with the template text and the context as nested JSON, not as a
    // string. The array order follows rows_, which is what lets results be matched by index.
    for (const Row& r : *rows_) cases.push_back({{"template", r.tmpl}, {"context", r.context}});
    // mkdtemp needs a writable array whose last six characters are XXXXXX. It replaces them in
    // place with a unique suffix and creates the directory, so concurrent runs do not share the
    // case and result files.
    char dir_template[] = "/tmp/tessil_jinja_conformance_XXXXXX";
    const char* dir = mkdtemp(dir_template);
    // mkdtemp returns null when it cannot create the directory. A fatal assertion in this void
    // function only returns from SetUpTestSuite. results_ then stays null, and the test fails at
    // its own null check rather than crashing.
    ASSERT_NE(dir, nullptr);
    // Both file paths sit inside the unique directory, so the names can be fixed.
    const std::string in = std::string(dir) + "/cases.json";
    const std::string out = std::string(dir) + "/results.json";
    std::ofstream(in, std::ios::binary) << cases.dump();
    const std::string script = std::string(TESSIL_TEST_DATA) + "/reference_render.py";
    // The command passes the interpreter as an absolute path, then the script, the input file and
    // the output file, separated by single spaces.
    const std::string cmd = "/usr/bin/python3 " + script + " " + in + " " + out;
    // std::system blocks until the command finishes. A result of 0 means the shell ran the script
    // and it exited with status 0. A non-zero exit, a signal or a shell that could not start all
    // give a non-zero value.
    const int status = std::system(cmd.c_str());
    // The results are read only after a successful run. They go into a plain nlohmann::json
    // because they are reached only by index and by the fixed keys ok, output and error, so key
    // order is irrelevant. A missing or malformed results file makes the parse throw.
    if (status == 0) results_ = new nlohmann::json(nlohmann::json::parse(read_file(out)));
    // The temporary files are removed before the status is asserted, so a failing reference run
    // leaves nothing behind. Removing a file that was never written just fails quietly.
    std::remove(in.c_str());
    std::remove(out.c_str());
    // rmdir only removes an empty directory, which is why both files are deleted first.
    rmdir(dir);
    // On failure the message shows the full command, so it can be rerun by hand. Because this
    // assertion comes after cleanup, results_ is still null for the test to detect.
    ASSERT_EQ(status, 0) << "reference renderer failed: " << cmd;
  }
  // TearDownTestSuite frees what SetUpTestSuite allocated. Deleting a null results_ after a failed
  // setup does nothing.
  static void TearDownTestSuite() {
    delete results_;
    delete rows_;
    // Nulling the pointers leaves no dangling values if the suite is set up again in the same
    // process. A fresh setup then starts from the same state as the first one.
    results_ = nullptr;
    rows_ = nullptr;
  }
  // Set only when the reference script exited with 0. It is expected to be an array holding one
  // object per row, each with ok and, depending on ok, output or error.
  static nlohmann::json* results_;
  // Owned by the fixture from SetUpTestSuite to TearDownTestSuite. It is the single source for the
  // case file and for the loop in the test.
  static std::vector<Row>* rows_;
};
// The static members need one out-of-class definition each. Starting them as null means the test
// can tell whether setup ever produced results.
nlohmann::json* JinjaConformance::results_ = nullptr;
std::vector<Row>* JinjaConformance::rows_ = nullptr;

// Every row goes through parse and render in our engine and is compared with the reference result
// at the same index. Where Jinja2 rendered, we must render and produce the same bytes. Where
// Jinja2 failed, we must fail too, with any message.
TEST_F(JinjaConformance, EveryCaseMatchesJinja2) {
  // A null pointer means setup stopped early: the directory was not created or the script failed.
  // Comparing rows would then be meaningless, so the test stops here.
  ASSERT_NE(results_, nullptr);
  // One result per row is required. Otherwise every later index would pair a row with another
  // row's result, so a count mismatch stops the test before any comparison.
  ASSERT_EQ(results_->size(), rows_->size());
  // Counts the rows where Jinja2 reported a failure, for the guard after the loop.
  int errors_expected = 0;
  for (std::size_t i = 0; i < rows_->size(); ++i) {
    const Row& c = (*rows_)[i];
    const auto& ref = (*results_)[i];
    std::string ours;
    // Starts as false so that a parse failure, which never reaches render, counts as our engine
    // failing.
    bool ok = false;
    // Parsing is separate from rendering. Syntax errors found here, such as an unclosed tag or an
    // unknown tag, count the same as errors raised while rendering when compared with a Jinja2
    // failure.
    auto parsed = tessil::jinja::parse(c.tmpl);
    if (parsed) {
      // The double dereference takes the template out of the parse result so it can be rendered
      // with the row's ordered context.
      auto rendered = tessil::jinja::render(**parsed, c.context);
      ok = rendered.ok();
      // ours holds either the rendered text or our error message. Only the rendered text is ever
      // compared; the message is shown in failure output to explain a mismatch.
      ours = ok ? rendered.value() : rendered.error().message;
    } else {
      // A parse failure leaves ok false. This row then passes only if Jinja2 also failed.
      ours = parsed.error().message;
    }
    // The expected outcome comes from the reference run, not from the row's name. A row named
    // error_... that Jinja2 renders is held to equal output like any other row.
    if (ref["ok"].get<bool>()) {
      // EXPECT rather than ASSERT lets the loop go on, so one run reports every row that differs
      // instead of stopping at the first one.
      EXPECT_TRUE(ok) << c.name << ": Jinja2 rendered, we failed with: " << ours;
      // Output is compared only when we rendered. Otherwise the error text would be compared
      // against the expected output and show a second, misleading failure for the same row.
      if (ok) {
        // The comparison is exact, byte for byte, so whitespace, escaping and number formatting
        // must all match Jinja2's output after its finalize step.
        EXPECT_EQ(ours, ref["output"].get<std::string>()) << c.name;
      }
    } else {
      // Both engines failing counts as a match whatever the two messages say. Rendering where
      // Jinja2 failed is the only failure here.
      ++errors_expected;
      // The Jinja2 error text is included so a maintainer can see what Python rejected next to
      // what our engine produced.
      EXPECT_FALSE(ok) << c.name << ": Jinja2 failed (" << ref["error"].get<std::string>() << "), we rendered: " << ours;
    }
  }
  // The error rows must really be errors in Jinja2 (guards the table).
  EXPECT_GE(errors_expected, 20);
}

}  // namespace
