// The stream hand-off: one chat request from its read body to its last
// byte. It takes a stream slot, prepares the request (chat_request), asks
// the backend (backend_call), and turns what comes back into the answer the
// connection writes: chunk events as each piece arrives, or one chat
// completion at the end. Backend and client are watched by the same loop:
// a client that leaves closes the backend request at once, and a client
// that reads slowly pauses the backend reads.
#pragma once

#include <memory>
#include <string>

namespace tessil::serve {

struct GatewayState;
class Connection;

void start_chat(GatewayState& g, const std::shared_ptr<Connection>& connection, std::string body);

}  // namespace tessil::serve
