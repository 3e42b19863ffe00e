// The orderly stop: no new connections, idle ones closed, running answers
// given the grace, then cut (an error event, or 503 before a stream began);
// a second later the loop ends whatever is left.
#pragma once

namespace tessil::serve {

struct GatewayState;

// On the loop's thread.
void begin_shutdown(GatewayState& g, double grace_seconds);

}  // namespace tessil::serve
