// Sends the bytes of one answer as a scripted fault paces them
// (answer_pacing.hpp): after a delay, or its body a few bytes at a time.
// An answer cut mid-way comes already cut (HttpSession leaves out the rest
// of its body); closing the connection after it is the caller's part.
// Each write has the answer's time limit; the waits between them, which the
// fault's own durations bound, have none.
#pragma once

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/stream_traits.hpp>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "simulator/answer_pacing.hpp"

namespace tarnsim {

template <class Stream>
class PacedWrite : public std::enable_shared_from_this<PacedWrite<Stream>> {
public:
    using Done = std::function<void(boost::system::error_code)>;

    // `bytes` is the answer, its head the first `headBytes` of them.
    // `stream` must outlive the write; `done` is called once, after the last
    // byte or on the first failure.
    PacedWrite(Stream& stream, std::string bytes, std::size_t headBytes, AnswerPacing pacing,
               std::chrono::milliseconds writeTime, Done done)
        : stream_(stream),
          timer_(stream.get_executor()),
          bytes_(std::move(bytes)),
          headBytes_(std::min(headBytes, bytes_.size())),
          pacing_(pacing),
          writeTime_(writeTime),
          done_(std::move(done)) {}

    void start() {
        if (pacing_.delay.count() == 0) return writeNext();
        after(pacing_.delay);
    }

    // Ends a wait at once (the connection is closing), so that a long delay
    // does not keep the connection's memory; `done` then gets the error.
    void cancel() { timer_.cancel(); }

private:
    void after(std::chrono::milliseconds time) {
        timer_.expires_after(time);
        timer_.async_wait([self = this->shared_from_this()](boost::system::error_code error) {
            if (error) return self->done_(error);
            self->writeNext();
        });
    }

    // The head goes whole; the body whole, or in pieces when it trickles.
    void writeNext() {
        std::size_t piece = bytes_.size() - sent_;
        if (pacing_.trickleBytes != 0) {
            piece = sent_ < headBytes_ ? headBytes_ - sent_ : std::min(piece, pacing_.trickleBytes);
        }
        boost::beast::get_lowest_layer(stream_).expires_after(writeTime_);
        boost::asio::async_write(
            stream_, boost::asio::buffer(bytes_.data() + sent_, piece),
            [self = this->shared_from_this()](boost::system::error_code error, std::size_t written) {
                self->sent_ += written;
                if (error || self->sent_ == self->bytes_.size()) return self->done_(error);
                if (self->pacing_.trickleBytes == 0) return self->writeNext();
                self->after(self->pacing_.trickleEvery);
            });
    }

    Stream& stream_;
    boost::asio::steady_timer timer_;
    std::string bytes_;
    std::size_t headBytes_;
    std::size_t sent_ = 0;
    AnswerPacing pacing_;
    std::chrono::milliseconds writeTime_;
    Done done_;
};

}  // namespace tarnsim
