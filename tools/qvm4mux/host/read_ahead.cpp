#include "host/read_ahead.h"

#include <algorithm>
#include <cstring>

ReadAhead::ReadAhead(ByteSource& source, std::size_t block, std::size_t blocks)
    : source_(source),
      blockSize_(std::max<std::size_t>(block, 1)),
      memory_((kLendRoom + blockSize_) * std::max<std::size_t>(blocks, 2)),
      blocks_(std::max<std::size_t>(blocks, 2)) {
    // The pages of a room are taken only as far as kept bytes are put there.
    for (std::size_t i = 0; i < blocks_.size(); ++i)
        blocks_[i].bytes = memory_.Data() + i * (kLendRoom + blockSize_) + kLendRoom;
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
        b.size = source_.Read(b.bytes, blockSize_);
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

bool ReadAhead::AwaitBlock(std::size_t inUse) {
    std::unique_lock<std::mutex> hold(lock_);
    filledOne_.wait(hold, [&] { return filled_ > inUse || ended_ || stopping_; });
    if (filled_ > inUse) return true;
    failed_ = sourceFailed_;
    return false;
}

void ReadAhead::Release() {
    next_ = (next_ + 1) % blocks_.size();
    {
        std::lock_guard<std::mutex> hold(lock_);
        --filled_;
    }
    freedOne_.notify_one();
}

std::size_t ReadAhead::Read(std::uint8_t* to, std::size_t n) {
    if (n == 0 || !AwaitBlock(0)) return 0;
    const Block& b = blocks_[next_];
    const std::size_t take = std::min(n, b.size - taken_);
    std::memcpy(to, b.bytes + taken_, take);
    taken_ += take;
    if (taken_ == b.size) {
        taken_ = 0;
        Release();
    }
    return take;
}

std::uint8_t* ReadAhead::Lend(std::size_t* size) {
    *size = 0;
    // The borrower keeps the block before the one it asks for.
    if (lent_ == 2) {
        Release();
        --lent_;
    }
    if (!AwaitBlock(lent_)) return nullptr;
    const Block& b = blocks_[(next_ + lent_) % blocks_.size()];
    ++lent_;
    *size = b.size;
    return b.bytes;
}
