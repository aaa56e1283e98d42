/*
 * Forwards the handler constructor and port query to Impl, whose lifetime starts and stops the
 * server.
 */
#include "support/test_server.h"

#include "support/test_server_impl.h"

namespace kiln::testing {

TestServer::TestServer(http::Handler handler) : impl_(std::make_unique<Impl>(std::move(handler))) {}

TestServer::~TestServer() = default;

std::uint16_t TestServer::port() const { return impl_->port; }

}  // namespace kiln::testing
