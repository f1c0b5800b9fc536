// Numbers the fake service's TCP connections.
//
// The server library hands each accepted connection to its task queue as one
// task and serves all of that connection's requests inside it, on one worker
// thread. TrackingTaskQueue counts those tasks and tells the tracker which
// thread serves which connection, so a request handler can learn the
// connection it runs for without access to the socket.
#pragma once

#include <httplib.h>

#include <cstddef>
#include <map>
#include <mutex>
#include <thread>

namespace fake {

class ConnectionTracker {
public:
    // Registers a newly accepted connection; returns its serial number.
    std::size_t accept();
    // Marks the calling thread as serving connection `serial`, or as idle.
    void beginServing(std::size_t serial);
    void endServing();

    // The index of the calling thread's connection, numbering connections
    // 0, 1, ... in the order they carried their first request. Only valid
    // inside a request handler.
    std::size_t currentConnectionIndex();

    std::size_t acceptedCount() const;

private:
    mutable std::mutex mutex_;
    std::size_t accepted_ = 0;
    std::map<std::thread::id, std::size_t> serialOfThread_;
    std::map<std::size_t, std::size_t> indexOfSerial_;
};

// A thread pool that reports every connection task to a ConnectionTracker.
class TrackingTaskQueue : public httplib::TaskQueue {
public:
    TrackingTaskQueue(std::size_t threads, ConnectionTracker& tracker);

    void enqueue(std::function<void()> task) override;
    void shutdown() override;

private:
    ConnectionTracker& tracker_;
    httplib::ThreadPool pool_;
};

}  // namespace fake
