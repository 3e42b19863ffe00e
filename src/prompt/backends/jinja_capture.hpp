// Observation of what the Jinja branch hands to the engine, for tests and
// tools that want to render the very same template and context elsewhere
// (for example with a reference engine).
#pragma once

#include <string>
#include <vector>

#include "tessil/chat.hpp"

namespace tessil::prompt {

struct JinjaRenderJob {
  std::string source;  // the template text
  Json context;        // the variables, as the template sees them
};

// While an instance is alive, every Jinja render on the same thread records
// its template and context here. Instances nest: the innermost one records.
class JinjaJobCapture {
 public:
  JinjaJobCapture();
  ~JinjaJobCapture();
  JinjaJobCapture(const JinjaJobCapture&) = delete;
  JinjaJobCapture& operator=(const JinjaJobCapture&) = delete;

  const std::vector<JinjaRenderJob>& jobs() const noexcept { return jobs_; }

  // Called by the Jinja branch; records into the active capture, if any.
  static void record(std::string_view source, const Json& context);
  // True while some capture records on this thread.
  static bool active() noexcept;

 private:
  std::vector<JinjaRenderJob> jobs_;
  JinjaJobCapture* outer_;
};

}  // namespace tessil::prompt
