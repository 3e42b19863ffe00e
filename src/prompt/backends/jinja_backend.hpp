// The Jinja backend: the prepared conversation and the format's variables as
// a Jinja context, rendered with the Jinja engine. Variables go in as JSON;
// the lists (messages, documents, tools) are built straight into engine
// values (jinja_values.hpp) and bound under their variables' names, where
// the JSON keeps null in their places in the key order. Caller fields that
// a host converted itself (TemplateFieldValues) are bound the same way.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "prompt/backends/parsed_templates.hpp"
#include "prompt/conversation/prepare.hpp"
#include "prompt/formats/formats.hpp"
#include "prompt/request/request.hpp"
#include "tessil/error.hpp"
#include "tessil/result.hpp"

namespace tessil::jinja {
class ContextBuilder;
}

namespace tessil::prompt {

// Sees what the backend hands to the engine, for tests and tools that render
// the same template and context elsewhere (with a reference engine, say):
// the template text and the variables, in which the lists bound as values
// (see `format`'s variables of VariableSource other than Request) hold null.
class JinjaObserver {
 public:
  virtual ~JinjaObserver() = default;
  virtual void rendering(std::string_view source, const Json& variables, const FormatEntry& format,
                         const Request& request) = 0;
};

class JinjaContext {
 public:
  // `observer`, when given, sees the render; it must outlive the context.
  JinjaContext(const FormatEntry& format, const Request& request, JinjaObserver* observer = nullptr);
  ~JinjaContext();
  JinjaContext(const JinjaContext&) = delete;
  JinjaContext& operator=(const JinjaContext&) = delete;

  // Converts the conversation (taking its texts), tools and documents and
  // sets the variables. Fails with the first conversion error in message
  // order: Json for a tool call or result that is not valid JSON.
  // `source`, the template when it is chosen already (empty otherwise),
  // lets the variables the template never names be left out; the
  // conversation is converted whatever the template reads, for its errors.
  Result<void, TessilError> build(PreparedConversation&& conversation, std::string_view source = {});

  // Renders `source` (a parse is kept, see parsed_templates.hpp). Engine
  // errors are Jinja.
  Result<std::string, TessilError> render(std::string_view source);

 private:
  const FormatEntry& format_;
  const Request& request_;
  JinjaObserver* observer_;
  // Where the values are built: the builder of the host's field values when
  // the request has them, otherwise our own.
  jinja::ContextBuilder& values() const;

  Json variables_;
  // The JSON context of the render: variables_, or the caller's fields
  // themselves when nothing needs to be added to them (see build()).
  const Json* context_ = nullptr;
  std::unique_ptr<jinja::ContextBuilder> owned_values_;
  // The parse of build()'s `source`, when it had one that parses.
  std::string_view parsed_source_;
  ParsedTemplate parsed_;
};

}  // namespace tessil::prompt
