// Each TLS failure in its own words, from the TLS library's error text.
#include <gtest/gtest.h>

#include "tls_failure.h"

namespace {

struct tls_case {
    const char *error;
    // Decides the handshake failure alert: with false the words ask for a client certificate, with
    // true there are none.
    bool client_certificate;
    const char *words; // a part of them; empty: no words (tried again)
    // The default lets rows leave it out; only rows with the verify error set it.
    certificate_problem problem = certificate_problem::unknown;
};

// Shared by four rows whose error text is the same, so only the certificate problem can tell their
// words apart.
const char verify_failed[] =
    "OpenSSL Error[0]: error:0A000086:SSL routines::certificate verify failed";

const tls_case tls_cases[] = {
    {verify_failed, false, "did not verify against the configured CA"},
    {verify_failed, false, "not signed by the configured CA", certificate_problem::untrusted},
    {verify_failed, false, "issued for another host name", certificate_problem::host_name},
    {verify_failed, false, "expired or is not valid yet", certificate_problem::validity},
    {"OpenSSL Error[0]: error:0A000126:SSL routines::unexpected eof while reading", false,
     "the port does not speak TLS"},
    {"OpenSSL Error[0]: error:0A00010B:SSL routines::wrong version number", false,
     "the port does not speak TLS"},
    {"OpenSSL Error[0]: error:0A00045C:SSL routines::tlsv13 alert certificate required", false,
     "requires a client certificate"},
    {"OpenSSL Error[0]: error:0A000410:SSL routines::sslv3 alert handshake failure", false,
     "requires a client certificate"},
    {"OpenSSL Error[0]: error:0A000410:SSL routines::sslv3 alert handshake failure", true, ""},
    {"", false, ""},
};

TEST(BridgeTlsFailure, EachCauseInItsOwnWords) {
    for (const tls_case &c : tls_cases) {
        const std::string words = tls_failure_words(c.error, c.client_certificate, c.problem);
        // Empty needs its own exact comparison: find("") succeeds at position 0 in any string, so
        // the search below would pass whatever words came back.
        if (*c.words == '\0') {
            EXPECT_EQ(words, "") << c.error;
        } else {
            // A partial match leaves the rest of the sentence free to change. The error and the
            // words are printed because one test loops over all the rows.
            EXPECT_NE(words.find(c.words), std::string::npos) << c.error << ": " << words;
        }
    }
}

} // namespace
