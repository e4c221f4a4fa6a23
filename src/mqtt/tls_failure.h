// What a failed TLS connection means, from the TLS library's error text
// and, for a certificate that did not verify, the handshake's own verdict
// on it: each cause said in its own words, once, instead of one guess for
// all.
#pragma once

#include <string>

// Why the broker's certificate did not verify, as the handshake found it.
enum class certificate_problem {
    unknown,   // not found out: both causes are named
    untrusted, // not signed by the configured CA (or the system's)
    host_name, // issued for another host name
    validity,  // expired, or not valid yet
};

// The end of the line "TLS with <broker> failed (<error>): ...", or empty
// when the error says nothing the link should stop for (a connection lost
// as any other).
inline std::string tls_failure_words(const std::string &error, bool client_certificate,
                                     certificate_problem problem = certificate_problem::unknown) {
    const auto has = [&error](const char *part) { return error.find(part) != std::string::npos; };
    if (has("certificate required") || (!client_certificate && has("alert handshake failure"))) {
        return "the broker requires a client certificate: set 'cert_file' and 'key_file'";
    }
    if (has("unexpected eof") || has("wrong version number") || has("packet length too long") ||
        has("record layer failure")) {
        return "the port does not speak TLS (the broker closed the connection or answered in "
               "plain text during the handshake): check 'port' (8883 is the usual TLS port) "
               "and 'tls'";
    }
    if (has("certificate verify failed") || has("self-signed") || has("unknown ca")) {
        switch (problem) {
        case certificate_problem::untrusted:
            return "its certificate is not signed by the configured CA ('ca_file' or 'ca_path'; "
                   "the system's CAs when neither is set)";
        case certificate_problem::host_name:
            return "its certificate was issued for another host name than 'host': set 'host' to "
                   "a name the certificate carries";
        case certificate_problem::validity:
            return "its certificate has expired or is not valid yet (is this machine's clock "
                   "right?)";
        case certificate_problem::unknown:
            break;
        }
        return "its certificate or host name did not verify against the configured CA (not "
               "signed by it, or issued for another host name than 'host')";
    }
    return {};
}
