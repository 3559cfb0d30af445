// The TLS options of a request: revocation is checked where it can be against
// the system's roots, strictly against a CA file of our own.
#include "tls_options.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>

namespace {

TEST(TlsOptions, RevocationBestEffortOnlyAgainstTheSystemRoots) {
  struct Case {
    const char* ca_file;
    long expected;
  };
  const Case cases[] = {
      {"", CURLSSLOPT_REVOKE_BEST_EFFORT},
      {"/tmp/our-ca.pem", 0L},
  };
  for (const Case& c : cases) {
    net::HttpSettings settings;
    settings.ca_file = c.ca_file;
    EXPECT_EQ(net::ssl_options(settings), c.expected) << "CA file '" << c.ca_file << "'";
  }
}

}  // namespace
