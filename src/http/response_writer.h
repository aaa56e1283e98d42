#pragma once

#include <string>
#include <string_view>

#include "http/response.h"

namespace kiln::http {

// What the writer needs to know of the request being answered.
struct ReplyInfo {
  unsigned version = 11;   // 10 or 11
  bool head = false;       // a HEAD request: headers as for GET, no body
  bool keepAlive = true;   // the connection may stay open after this response
};

// The bytes before the body and what follows them.
struct PreparedReply {
  std::string head;       // interim response (if any), status line and header block
  bool sendBody = false;  // send w.Body or w.File after `head`
  bool close = false;     // close the connection after this response
};

// Turns the handler's response into what goes on the wire: canonical, cleaned header fields,
// a sniffed Content-Type, framing, Date and Connection. A status that cannot be sent turns `w`
// into a 500 error reply first. `date` is the Date value to add when the handler set none.
PreparedReply prepareReply(Response& w, const ReplyInfo& info, std::string_view date);

// The reason phrase for a status ("Not Found"); empty for codes without one.
std::string_view statusText(int status);

// The fixed head and body of a reply the HTTP layer makes itself for a request it refuses
// (400, 431, 505): plain text, closing the connection.
std::string refusalReply(int status, unsigned version);

}  // namespace kiln::http
