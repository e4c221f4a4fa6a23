// What a failed TLS connection means, from the TLS library's error text:
// each cause said in its own words, once, instead of one guess for all.
#pragma once

#include <string>

// The end of the line "TLS with <broker> failed (<error>): ...", or empty
// when the error says nothing the link should stop for (a connection lost
// as any other).
inline std::string tls_failure_words(const std::string &error, bool client_certificate) {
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
        return "its certificate or host name did not verify against the configured CA (not "
               "signed by it, or issued for another host name than 'host')";
    }
    return {};
}
