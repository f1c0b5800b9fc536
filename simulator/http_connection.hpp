// One connection to the simulator's HTTP server, from accept to close: the
// TLS handshake (or a plain-HTTP request sent to the TLS port, answered 400),
// then request after request through an HttpSession, each answered by the
// RequestHandler and logged in one line; an answer a scripted fault paces is
// sent later, a few bytes at a time, or cut mid-way (paced_write.hpp). Every
// wait has a deadline. Whatever
// goes wrong in one connection, a failure or an exception, ends that
// connection alone: it is logged with the client's address, answered 500
// where nothing of an answer was sent yet, and closed.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include "simulator/connection_slots.hpp"
#include "simulator/request_handler.hpp"
#include "simulator/server_limits.hpp"

namespace tarnsim {

struct ConnectionSettings {
    RequestHandler& handler;
    const ServerLimits& limits;
    boost::asio::ssl::context* tls;  // null: plain HTTP
};

// Serves `socket` until the connection ends, or until `slot` is taken to
// make room for another; the connection keeps itself alive through its
// pending operations, so it ends with the server's io_context at the latest.
// `settings` must outlive that io_context's run.
void serveConnection(boost::asio::ip::tcp::socket socket, ConnectionSlots::Slot slot,
                     const ConnectionSettings& settings);

}  // namespace tarnsim
