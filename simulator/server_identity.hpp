// The simulator's TLS identity: a throwaway CA made at start, the server
// certificate it signs for the served address, and the file through which
// clients trust that CA.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "certificates/certificates.hpp"

namespace tarnsim {

// The names the server certificate carries for `listenHost`: the host itself
// (an IP address or a host name) and, as clients on the machine use them,
// "localhost", "127.0.0.1" and "::1". A wildcard address ("0.0.0.0", "::")
// names no host, so the machine's host name stands in for it.
std::vector<std::string> certificateHosts(const std::string& listenHost);

class ServerIdentity {
public:
    // Makes the CA and the server certificate for `hosts`, and writes the CA
    // certificate (never its key) to `caFile`, or, when that is empty, to
    // ca.pem in a new private temporary directory. Throws on failure.
    ServerIdentity(const std::vector<std::string>& hosts, const std::filesystem::path& caFile);
    // Removes the temporary directory, if it made one.
    ~ServerIdentity();
    ServerIdentity(const ServerIdentity&) = delete;
    ServerIdentity& operator=(const ServerIdentity&) = delete;

    const certificates::Identity& server() const { return server_; }
    const std::filesystem::path& caFile() const { return caFile_; }

private:
    certificates::Identity server_;
    std::filesystem::path temporaryDirectory_;  // empty unless made here
    std::filesystem::path caFile_;
};

}  // namespace tarnsim
