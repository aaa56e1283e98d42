#pragma once

// The connection internals, shared with the server, the benchmarks and the fuzz target.

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/message.hpp>

#include "http/request.h"
#include "http/response.h"
#include "http/server.h"

namespace kiln::http {

// What the HTTP layer does with a parsed request head.
struct Admission {
  enum class Kind { Handle, Reply, Refuse };
  Kind kind = Kind::Handle;
  Request request;   // Handle: for the handler (without a body source yet)
  Response reply;    // Reply: the layer answers itself (path redirect, "*" target)
  int refusal = 0;   // Refuse: this status, then the connection closes
};

Admission admit(const boost::beast::http::request_header<>& head);

// Serves requests on the socket, one after another, until either side closes it.
void serveConnection(boost::asio::ip::tcp::socket& socket, const Handler& handler);

}  // namespace kiln::http
