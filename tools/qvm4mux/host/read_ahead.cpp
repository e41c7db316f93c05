#include "host/read_ahead.h"

#include <algorithm>
#include <cstring>

ReadAhead::ReadAhead(ByteSource& source, std::size_t block, std::size_t blocks)
    : source_(source), blockSize_(std::max<std::size_t>(block, 1)), blocks_(std::max<std::size_t>(blocks, 1)) {
    // Not zero-filled: the system writes each block before it is read.
    for (Block& b : blocks_) b.bytes.reset(new std::uint8_t[blockSize_]);
    reader_ = std::thread([this] { Run(); });
}

ReadAhead::~ReadAhead() { Finish(); }

void ReadAhead::Finish() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        stopping_ = true;
    }
    freedOne_.notify_one();
    if (reader_.joinable()) reader_.join();
}

void ReadAhead::Run() {
    for (std::size_t fill = 0;; fill = (fill + 1) % blocks_.size()) {
        {
            std::unique_lock<std::mutex> hold(lock_);
            freedOne_.wait(hold, [this] { return stopping_ || filled_ < blocks_.size(); });
            if (stopping_) return;
        }
        // Blocks from next_ on up to filled_ belong to the scan; this one is free until it is counted.
        Block& b = blocks_[fill];
        b.size = source_.Read(b.bytes.get(), blockSize_);
        const bool failed = b.size == 0 && source_.Failed();
        {
            std::lock_guard<std::mutex> hold(lock_);
            if (b.size == 0) {
                ended_ = true;
                sourceFailed_ = failed;
            } else {
                ++filled_;
            }
        }
        filledOne_.notify_one();
        if (b.size == 0) return;
    }
}

std::size_t ReadAhead::Read(std::uint8_t* to, std::size_t n) {
    if (n == 0) return 0;
    {
        std::unique_lock<std::mutex> hold(lock_);
        filledOne_.wait(hold, [this] { return filled_ != 0 || ended_ || stopping_; });
        if (filled_ == 0) {
            failed_ = sourceFailed_;
            return 0;
        }
    }
    Block& b = blocks_[next_];
    const std::size_t take = std::min(n, b.size - taken_);
    std::memcpy(to, b.bytes.get() + taken_, take);
    taken_ += take;
    if (taken_ == b.size) {
        taken_ = 0;
        next_ = (next_ + 1) % blocks_.size();
        {
            std::lock_guard<std::mutex> hold(lock_);
            --filled_;
        }
        freedOne_.notify_one();
    }
    return take;
}
