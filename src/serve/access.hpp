// Who may use the gateway: the bearer token check.
#pragma once

#include <string_view>

namespace tessil::serve {

// True when `authorization` (the header's value) is "Bearer KEY" for `key`:
// the scheme in any case, then blanks, then the token, compared in time
// that does not depend on where it differs. An empty key admits everyone.
bool authorized(std::string_view authorization, std::string_view key);

}  // namespace tessil::serve
