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
    entries_.emplace(id, Entry{.peer = peer, .label = std::move(label), .since = now});
    ++perPeerOpen_[peer];
    return Slot(*this, id);
}

std::size_t ConnectionSlots::openFrom(const std::string& peer) const {
    const auto found = perPeerOpen_.find(peer);
    return found == perPeerOpen_.end() ? 0 : found->second;
}

// Only a stalled request is judged by its rate: bytes per second of the
// stage, counting at least one second.
ConnectionSlots::Rank ConnectionSlots::rankOf(const Entry& entry, std::size_t bytes, Clock::time_point now) {
    if (entry.stage != Stage::Requesting) return Rank{entry.stage, 0.0, entry.since};
    const double seconds = std::max(std::chrono::duration<double>(now - entry.since).count(), 1.0);
    return Rank{entry.stage, static_cast<double>(bytes) / seconds, entry.since};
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
        const bool unheard = it->second.stage == Stage::Requesting && it->second.bytes == 0 && it->second.unread;
        candidates.push_back(Candidate{it, rankOf(it->second, it->second.bytes, now), !unheard});
    }
    // The socket of a connection that has sent nothing the server read is
    // asked what waits unread only when it would go: few are asked, under a
    // flood too.
    for (;;) {
        const auto lowest = std::min_element(candidates.begin(), candidates.end(),
                                             [](const Candidate& a, const Candidate& b) { return a.rank < b.rank; });
        if (lowest == candidates.end()) return;
        if (lowest->probed) return evict(lowest->entry);
        lowest->probed = true;
        lowest->rank = rankOf(lowest->entry->second, lowest->entry->second.unread(), now);
    }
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
