// Kept apart so that tests of the HTTP layer alone need not link the page answers.
#include "site/dispatcher.h"
#include "support/test_server.h"
#include "support/test_server_impl.h"

namespace kiln::testing {

TestServer::TestServer(std::string projectDir) : impl_(std::make_unique<Impl>(site::handler(std::move(projectDir)))) {}

}  // namespace kiln::testing
