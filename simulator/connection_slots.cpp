#include "simulator/connection_slots.hpp"

namespace tarnsim {

ConnectionSlots::Slot::~Slot() {
    if (slots_ != nullptr) slots_->give(peer_);
}

std::optional<ConnectionSlots::Slot> ConnectionSlots::take(const std::string& peer) {
    if (open_ >= total_ || openFrom(peer) >= perPeer_) return std::nullopt;
    ++open_;
    ++perPeerOpen_[peer];
    return Slot(*this, peer);
}

std::size_t ConnectionSlots::openFrom(const std::string& peer) const {
    const auto found = perPeerOpen_.find(peer);
    return found == perPeerOpen_.end() ? 0 : found->second;
}

void ConnectionSlots::give(const std::string& peer) {
    --open_;
    const auto found = perPeerOpen_.find(peer);
    if (found != perPeerOpen_.end() && --found->second == 0) perPeerOpen_.erase(found);
}

}  // namespace tarnsim
