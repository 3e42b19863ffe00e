// Writing the citations of an earlier model answer back into its text as the
// citation tags the model produces ("<co>span</co: 0:[1,2],1:[0]>").
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tessil/filter_types.hpp"

namespace tessil::prompt {

// Which of a message's citations apply to one content item.
enum class CitationSelection { All, ThinkingOnly, AnswerOnly, None };

// `text` with an opening tag at each selected citation's start_index and a
// closing tag, naming its sources, at its end_index. Positions count Unicode
// scalar values of `text` (valid UTF-8). Tags at one position keep the order
// of the citations (an opening tag before its own closing tag); tags past the
// end of the text are dropped.
std::string write_citation_tags(std::string_view text, const std::vector<FilterCitation>& citations,
                                CitationSelection selection);

// The closing tag of one citation: "</co: " + groups + ">", one group
// "index:[r1,r2]" per tool-call index in ascending order, sources with the
// same index merged (result indices kept in order, duplicates included).
std::string closing_citation_tag(const FilterCitation& citation);

}  // namespace tessil::prompt
