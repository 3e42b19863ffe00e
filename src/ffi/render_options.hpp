// Conversion of the C render option structures into the renderer's records.
#pragma once

#include <exception>
#include <string>
#include <utility>

#include "tessil/render.hpp"
#include "tessil/tessil.h"

namespace tessil::ffi {

// A request that the C structures can express but the renderer cannot take:
// a NULL where a string is required, or an enumeration code outside its
// enumeration. The message names the field and goes to the caller as is.
class RequestError : public std::exception {
 public:
  explicit RequestError(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& message() const noexcept { return message_; }

 private:
  std::string message_;
};

// Both throw RequestError for a request the renderer cannot take, and
// InternalFailure for a template text that is not valid UTF-8.
RenderQrn3Options convert_render_options(const TessilRenderQrn3Options& from);
RenderQrn4Options convert_render_options(const TessilRenderQrn4Options& from);

}  // namespace tessil::ffi
