// Counts the open connections, in all and per client address, so that the
// server can turn away a connection beyond either bound before reading from
// it. Used on the server's one thread only.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>

namespace tarnsim {

class ConnectionSlots {
public:
    // Held by one open connection; gives its place back when it goes.
    class Slot {
    public:
        Slot(ConnectionSlots& slots, std::string peer) : slots_(&slots), peer_(std::move(peer)) {}
        ~Slot();
        Slot(Slot&& other) noexcept : slots_(other.slots_), peer_(std::move(other.peer_)) { other.slots_ = nullptr; }
        Slot& operator=(Slot&&) = delete;
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;

    private:
        ConnectionSlots* slots_;
        std::string peer_;
    };

    ConnectionSlots(std::size_t perPeer, std::size_t total) : perPeer_(perPeer), total_(total) {}

    // A place for a new connection from `peer` (its address), or nullopt when
    // that address or the server holds as many connections as allowed.
    std::optional<Slot> take(const std::string& peer);

    std::size_t open() const { return open_; }
    std::size_t openFrom(const std::string& peer) const;

private:
    void give(const std::string& peer);

    std::size_t perPeer_;
    std::size_t total_;
    std::size_t open_ = 0;
    std::map<std::string, std::size_t> perPeerOpen_;  // only addresses with open connections
};

}  // namespace tarnsim
