// The table of open connections, bounded in all and per client address.
// When a newcomer finds the table (or its address's share of it) full, it is
// not turned away: the connection that has made the least progress for
// longest is closed to make room, so a client that trickles or idles holds
// its place only while nobody else wants one.
//
// Progress: each connection reports its stage and the bytes it receives.
// Candidates go in this order, the first closed first:
//   1. Closing:    its last answer is sent; only lingering.
//   2. Requesting: a TLS handshake or a request still incomplete, the
//                  slowest first: bytes received in this stage per second
//                  of it (counting at least one second, so a fresh
//                  connection is judged by what it sent at once; before the
//                  server has read anything of it, by what waits unread);
//                  on a tie, the one in this stage longest.
//                  A newcomer (younger than its grace, a second) that has
//                  sent nothing at all yet counts as receiving 64 bytes a
//                  second: on a busy machine a real client's first bytes may
//                  take a while, and it must not go before the tricklers
//                  that got theirs in. It stays behind every connection that
//                  sends less (a trickled handshake or head, a silent one
//                  past its grace), but any client that has sent its opening
//                  (a TLS ClientHello is a few hundred bytes) stays ahead of
//                  it. So a flood that reconnects gains nothing: its silent
//                  newcomers are placed no better than the real client's,
//                  and they age out of the grace in a second.
//   3. Idle:       kept alive between requests, the longest idle first; a
//                  client pausing between polls loses its connection only
//                  when no handshake or head is left to close, newcomers
//                  included.
//   4. Answering:  an answer is being sent; the longest first.
// Of equals (the same stage and rate, as silent newcomers are), those of the
// newcomer's own address go first, then the one in its stage longest: when
// the whole table is full, an address that floods it with silent connections
// churns through its own before anyone else's.
// Used on the server's one thread only.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace tarnsim {

class ConnectionSlots {
public:
    using Clock = std::chrono::steady_clock;

    // In the order connections are closed to make room.
    enum class Stage { Closing, Requesting, Idle, Answering };

    // Held by one open connection; gives its place back when it goes.
    class Slot {
    public:
        Slot(ConnectionSlots& slots, std::uint64_t id) : slots_(&slots), id_(id) {}
        ~Slot();
        Slot(Slot&& other) noexcept : slots_(other.slots_), id_(other.id_) { other.slots_ = nullptr; }
        Slot& operator=(Slot&&) = delete;
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;

        // `bytes` more arrived at `now` in `stage`; a new stage starts its
        // count and its time afresh.
        void report(Stage stage, std::size_t bytes, Clock::time_point now = Clock::now());
        // What closes the connection when it must make room (called at most
        // once, after the slot has left the table), and what tells the bytes
        // that arrived but are not read yet: a client whose first bytes wait
        // behind a busy server has made progress all the same.
        void onEviction(std::function<void()> close, std::function<std::size_t()> unread = {});

    private:
        ConnectionSlots* slots_;
        std::uint64_t id_;
    };

    // At most `perPeer` connections from one address and `total` in all,
    // with `grace` for a newcomer's first bytes.
    ConnectionSlots(std::size_t perPeer, std::size_t total, Clock::duration grace = std::chrono::seconds(1))
        : perPeer_(perPeer), total_(total), grace_(grace) {}

    // What a silent newcomer within its grace counts as receiving, in bytes a
    // second.
    static constexpr double newcomerRate = 64.0;

    // A place for a new connection from `peer` (its address); `label`
    // ("127.0.0.1:5353") names it in the log. When the table or the
    // address's share is full, the connection with the least progress
    // (among that address's, or among all) is closed first.
    Slot admit(const std::string& peer, std::string label, Clock::time_point now = Clock::now());

    std::size_t open() const { return entries_.size(); }
    std::size_t openFrom(const std::string& peer) const;
    // How many connections were closed to make room so far, and the last.
    std::size_t evictions() const { return evictions_; }
    const std::string& lastEvicted() const { return lastEvicted_; }

private:
    struct Entry {
        std::string peer{};
        std::string label{};
        Stage stage = Stage::Requesting;
        Clock::time_point admitted{};  // when the connection came
        Clock::time_point since{};     // when its present stage began
        bool heardSilent = false;      // asked within its grace, and nothing waited
        std::size_t bytes = 0;
        std::function<void()> close{};
        std::function<std::size_t()> unread{};
    };

    void evictFor(const std::string& peer, Clock::time_point now);
    void evict(std::map<std::uint64_t, Entry>::iterator victim);
    void give(std::uint64_t id);
    // The order of closing: lower first.
    // Of equals, the newcomer's own address's first: a flood that churns
    // through the whole table displaces its own connections before another
    // address's newcomer.
    struct Rank {
        Stage stage;
        double rate = 0.0;
        bool foreign = false;  // of another address than the newcomer's
        Clock::time_point since{};
        auto operator<=>(const Rank&) const = default;
    };
    bool young(const Entry& entry, Clock::time_point now) const { return now - entry.admitted < grace_; }
    Rank rankOf(const Entry& entry, std::size_t bytes, Clock::time_point now) const;
    Rank untold(const Entry& entry, Clock::time_point now) const;

    std::size_t perPeer_;
    std::size_t total_;
    Clock::duration grace_;
    std::uint64_t nextId_ = 0;
    std::map<std::uint64_t, Entry> entries_;
    std::map<std::string, std::size_t> perPeerOpen_;  // only addresses with open connections
    std::size_t evictions_ = 0;
    std::string lastEvicted_;
};

}  // namespace tarnsim
