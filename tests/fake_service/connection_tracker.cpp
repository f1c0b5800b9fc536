/*
 * Gives each connection task a serial number when it is queued and binds that number to the worker
 * thread for as long as the task runs. A handler on that thread can then ask for its connection's
 * index, which is assigned at the first such question. The pool's threads share the tracker's
 * maps, so each tracker method takes its mutex.
 */
#include "fake_service/connection_tracker.hpp"

#include <stdexcept>

namespace fake {

std::size_t ConnectionTracker::accept() {
    const std::lock_guard lock(mutex_);
    return accepted_++;
}

void ConnectionTracker::beginServing(std::size_t serial) {
    const std::lock_guard lock(mutex_);
    serialOfThread_[std::this_thread::get_id()] = serial;
}

void ConnectionTracker::endServing() {
    const std::lock_guard lock(mutex_);
    serialOfThread_.erase(std::this_thread::get_id());
}

std::size_t ConnectionTracker::currentConnectionIndex() {
    const std::lock_guard lock(mutex_);
    const auto serial = serialOfThread_.find(std::this_thread::get_id());
    if (serial == serialOfThread_.end()) {
        throw std::logic_error("currentConnectionIndex called outside a connection task");
    }
    // The size is read before the insertion, so a new serial gets the next free index and a known
    // one keeps its own. If serial 1 asks before serial 0, serial 1 gets index 0 and serial 0 gets
    // index 1.
    const auto [index, inserted] = indexOfSerial_.try_emplace(serial->second, indexOfSerial_.size());
    return index->second;
}

std::size_t ConnectionTracker::acceptedCount() const {
    const std::lock_guard lock(mutex_);
    return accepted_;
}

TrackingTaskQueue::TrackingTaskQueue(std::size_t threads, ConnectionTracker& tracker)
    : tracker_(tracker), pool_(threads) {}

namespace {

// Marks the current thread as serving one connection for its lifetime.
class ServingScope {
public:
    ServingScope(ConnectionTracker& tracker, std::size_t serial) : tracker_(tracker) { tracker_.beginServing(serial); }
    ~ServingScope() { tracker_.endServing(); }
    ServingScope(const ServingScope&) = delete;
    ServingScope& operator=(const ServingScope&) = delete;

private:
    ConnectionTracker& tracker_;
};

}  // namespace

void TrackingTaskQueue::enqueue(std::function<void()> task) {
    const std::size_t serial = tracker_.accept();
    // The serial is taken before the task enters the pool, so it follows the order of queueing and
    // not the order in which workers pick tasks up.
    pool_.enqueue([this, serial, task = std::move(task)] {
        const ServingScope serving(tracker_, serial);
        task();
    });
}

void TrackingTaskQueue::shutdown() {
    pool_.shutdown();
}

}  // namespace fake
