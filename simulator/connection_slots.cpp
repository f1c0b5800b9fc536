#include "simulator/connection_slots.hpp"

#include <algorithm>
#include <utility>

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

void ConnectionSlots::Slot::onEviction(std::function<void()> close) {
    if (slots_ == nullptr) return;
    const auto found = slots_->entries_.find(id_);
    if (found != slots_->entries_.end()) found->second.close = std::move(close);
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

// Bytes per second of the stage, counting at least one second.
bool ConnectionSlots::closesBefore(const Entry& a, const Entry& b, Clock::time_point now) {
    if (a.stage != b.stage) return a.stage < b.stage;
    if (a.stage == Stage::Requesting) {
        const auto seconds = [now](const Entry& entry) {
            return std::max(std::chrono::duration<double>(now - entry.since).count(), 1.0);
        };
        const double rateA = static_cast<double>(a.bytes) / seconds(a);
        const double rateB = static_cast<double>(b.bytes) / seconds(b);
        if (rateA != rateB) return rateA < rateB;
    }
    return a.since < b.since;
}

void ConnectionSlots::evictFor(const std::string& peer, Clock::time_point now) {
    // A full share makes room within it, so one address's flood closes
    // only its own connections; otherwise any address's may go.
    const bool withinShare = openFrom(peer) >= perPeer_;
    auto victim = entries_.end();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (withinShare && it->second.peer != peer) continue;
        if (victim == entries_.end() || closesBefore(it->second, victim->second, now)) victim = it;
    }
    if (victim != entries_.end()) evict(victim);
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
