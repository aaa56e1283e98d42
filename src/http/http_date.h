#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kiln::http {

// IMF-fixdate in GMT ("Sun, 06 Nov 1994 08:49:37 GMT") for whole seconds since the epoch.
std::string formatHttpDate(std::int64_t unixSeconds);

// Seconds since the epoch of an HTTP date: IMF-fixdate, or the obsolete RFC 850 and asctime
// forms that recipients must still accept. Nothing for anything else.
std::optional<std::int64_t> parseHttpDate(std::string_view text);

}  // namespace kiln::http
