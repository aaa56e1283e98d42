#pragma once

#include <string>
#include <string_view>

#include "http/request.h"
#include "http/response.h"

namespace kiln::http {

// Answers with the file at `path`: the index.html redirect, Last-Modified, conditional
// requests, byte ranges (single and multipart), HEAD. The body is streamed from disk.
// `contentType` is the type of the file (also used for multipart parts).
void sendFile(Response& w, const Request& r, const std::string& path, std::string_view contentType);

}  // namespace kiln::http
