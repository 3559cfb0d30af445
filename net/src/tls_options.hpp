// The TLS options every request of the HTTP client sets.
#pragma once

#include "net/http.hpp"

namespace net {

// CURLOPT_SSL_OPTIONS for a request with these settings. Against the system's
// roots, revocation is checked where it can be: Schannel otherwise refuses
// every server whose revocation list or responder it cannot reach (corporate
// proxies, captive portals), and nothing would be fetched at all. A CA file of
// our own keeps the strict check.
long ssl_options(const HttpSettings& settings);

}  // namespace net
