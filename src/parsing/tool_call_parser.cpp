// TEMPORARY placeholder so the engine links while the tool-call parsers are
// being written; replaced by the real dispatcher.
#include "parsing/tool_call_parser.hpp"

namespace tessil::parsing {

std::size_t parse_tool_call_text(FilterState&, std::string_view, std::vector<FilterOutput>&) { return 0; }

}  // namespace tessil::parsing
