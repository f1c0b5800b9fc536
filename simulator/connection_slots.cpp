#include "simulator/connection_slots.hpp"

#include <algorithm>
#include <utility>
#include <vector>

namespace tarnsim {

ConnectionSlots::Slot::~Slot() {
    if (slots_ != nullptr) slots_->give(id_);
}

void ConnectionSlots::Slot::report(Stage stage, std::size_t bytes, Clock::time_point now) {
    if (slots_ == nullptr) return;
    const auto found = slots_->entries_.find(id_);
    if (found == slots_->entries_.end()) return;  // closed to make room already
    Entry& entry = found->second;
    if (entry.stage != stage) {
        entry.stage = stage;
        entry.since = now;
        entry.bytes = 0;
    }
    entry.bytes += bytes;
}

void ConnectionSlots::Slot::onEviction(std::function<void()> close, std::function<std::size_t()> unread) {
    if (slots_ == nullptr) return;
    const auto found = slots_->entries_.find(id_);
    if (found == slots_->entries_.end()) return;
    found->second.close = std::move(close);
    found->second.unread = std::move(unread);
}

ConnectionSlots::Slot ConnectionSlots::admit(const std::string& peer, std::string label, Clock::time_point now) {
    if (entries_.size() >= total_ || openFrom(peer) >= perPeer_) evictFor(peer, now);
    const std::uint64_t id = nextId_++;
    entries_.emplace(id, Entry{.peer = peer, .label = std::move(label), .admitted = now, .since = now});
    ++perPeerOpen_[peer];
    return Slot(*this, id);
}

std::size_t ConnectionSlots::openFrom(const std::string& peer) const {
    const auto found = perPeerOpen_.find(peer);
    return found == perPeerOpen_.end() ? 0 : found->second;
}

// Only a stalled request is judged by its rate: bytes per second of the
// stage, counting at least one second; a newcomer that has sent nothing yet
// counts as sending its grace rate.
ConnectionSlots::Rank ConnectionSlots::rankOf(const Entry& entry, std::size_t bytes, Clock::time_point now) const {
    if (entry.stage != Stage::Requesting) return Rank{.stage = entry.stage, .since = entry.since};
    if (bytes == 0 && young(entry, now)) return Rank{.stage = entry.stage, .rate = newcomerRate, .since = entry.since};
    const double seconds = std::max(std::chrono::duration<double>(now - entry.since).count(), 1.0);
    return Rank{.stage = entry.stage, .rate = static_cast<double>(bytes) / seconds, .since = entry.since};
}

void ConnectionSlots::evictFor(const std::string& peer, Clock::time_point now) {
    // A full share makes room within it, so one address's flood closes
    // only its own connections; otherwise any address's may go.
    const bool withinShare = openFrom(peer) >= perPeer_;
    struct Candidate {
        std::map<std::uint64_t, Entry>::iterator entry;
        Rank rank;
        bool probed;
    };
    std::vector<Candidate> candidates;
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (withinShare && it->second.peer != peer) continue;
        const Entry& entry = it->second;
        const bool unheard = entry.stage == Stage::Requesting && entry.bytes == 0 && entry.unread;
        Rank rank = unheard ? untold(entry, now) : rankOf(entry, entry.bytes, now);
        rank.foreign = entry.peer != peer;
        candidates.push_back(Candidate{it, rank, !unheard});
    }
    // The socket of a connection that has sent nothing the server read is
    // asked what waits unread only when it would go: few are asked, under a
    // flood too.
    for (;;) {
        const auto lowest = std::min_element(candidates.begin(), candidates.end(),
                                             [](const Candidate& a, const Candidate& b) { return a.rank < b.rank; });
        if (lowest == candidates.end()) return;
        if (lowest->probed) return evict(lowest->entry);
        Entry& entry = lowest->entry->second;
        const std::size_t unread = entry.unread();
        if (unread == 0 && young(entry, now)) entry.heardSilent = true;
        lowest->probed = true;
        lowest->rank = Rank{.stage = lowest->rank.stage,
                            .rate = rankOf(entry, unread, now).rate,
                            .foreign = lowest->rank.foreign,
                            .since = lowest->rank.since};
    }
}

// The rank of a connection that has sent nothing the server read, before its
// socket is asked: the least that asking can make it, so that the one asked
// is the one that would go. Past its grace, as if nothing waited. Within
// it, as if one byte waited (a trickler's first byte behind a busy server
// makes it no newcomer), unless it was asked before and nothing waited
// then: it keeps its newcomer's rank until it would go, and is asked again
// only then, so that a flood of silent newcomers is asked about once each.
ConnectionSlots::Rank ConnectionSlots::untold(const Entry& entry, Clock::time_point now) const {
    const bool oneByteAtLeast = young(entry, now) && !entry.heardSilent;
    return rankOf(entry, oneByteAtLeast ? 1 : 0, now);
}

void ConnectionSlots::evict(std::map<std::uint64_t, Entry>::iterator victim) {
    std::function<void()> close = std::move(victim->second.close);
    lastEvicted_ = victim->second.label;
    ++evictions_;
    give(victim->first);
    if (close) close();
}

void ConnectionSlots::give(std::uint64_t id) {
    const auto found = entries_.find(id);
    if (found == entries_.end()) return;
    const auto peer = perPeerOpen_.find(found->second.peer);
    if (peer != perPeerOpen_.end() && --peer->second == 0) perPeerOpen_.erase(peer);
    entries_.erase(found);
}

}  // namespace tarnsim
