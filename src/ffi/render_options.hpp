// Conversion of the C render option structures into the renderer's records.
#pragma once

#include <string>

#include "ffi/guard.hpp"
#include "tessil/render.hpp"
#include "tessil/tessil.h"

namespace tessil::ffi {

// A request that the C structures can express but the renderer cannot take:
// a NULL where a string is required, or an enumeration code outside its
// enumeration. The message names the field and goes to the caller as is.
class RequestError : public MessageError {
 public:
  using MessageError::MessageError;
};

// Both throw RequestError for a request the renderer cannot take, and
// InternalFailure for a template text that is not valid UTF-8.
RenderQrn3Options convert_render_options(const TessilRenderQrn3Options& from);
RenderQrn4Options convert_render_options(const TessilRenderQrn4Options& from);

}  // namespace tessil::ffi
