// The Jinja context's lists built straight into engine values.
//
// The same values as the JSON of jinja_inputs.hpp (prepare_jinja_messages,
// to_jinja_tools, to_jinja_documents) would become inside the engine, with
// the same first error, but without building that JSON, converting it and
// freeing it again. The values live in `bindings`, which keeps what they need;
// the request they were built from must outlive the bindings too (values
// borrow its strings).
#pragma once

#include <vector>

#include "engines/jinja/bindings.hpp"
#include "tessil/chat.hpp"
#include "tessil/error.hpp"
#include "tessil/result.hpp"
#include "templating/special_tokens.hpp"

namespace tessil::templating {

Result<jinja::Value, TessilError> prepare_jinja_message_values(const std::vector<Message>& messages,
                                                               bool documents_present,
                                                               const SpecialTokenEscaper& escaper,
                                                               bool raw_tool_strings,
                                                               jinja::Bindings& bindings);

jinja::Value jinja_tool_values(const std::vector<Tool>& tools, bool raw_tool_strings,
                               jinja::Bindings& bindings);

jinja::Value jinja_document_values(const std::vector<Json>& documents,
                                   const SpecialTokenEscaper& escaper, jinja::Bindings& bindings);

}  // namespace tessil::templating
