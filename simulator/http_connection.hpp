// One connection to the simulator's HTTP server, from accept to close: the
// TLS handshake (or a plain-HTTP request sent to the TLS port, answered 400),
// then request after request within the server's limits, each answered
// through Routes and logged in one line. Every wait has a deadline; a head
// or body beyond its bound is refused (414, 431, 413) without reading on.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include "simulator/connection_slots.hpp"
#include "simulator/routing.hpp"
#include "simulator/server_limits.hpp"

namespace tarnsim {

struct ConnectionSettings {
    Routes& routes;
    const ServerLimits& limits;
    boost::asio::ssl::context* tls;  // null: plain HTTP
};

// Serves `socket` until the connection ends; the connection keeps itself
// alive through its pending operations, so it ends with the server's
// io_context at the latest. `settings` must outlive that io_context's run.
void serveConnection(boost::asio::ip::tcp::socket socket, ConnectionSlots::Slot slot,
                     const ConnectionSettings& settings);

}  // namespace tarnsim
