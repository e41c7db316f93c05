#include "host/read_ahead.h"

#include <algorithm>
#include <cstring>
#include <exception>

ReadAhead::ReadAhead(PositionalSource& source, std::size_t readers, std::size_t block, std::size_t blocks)
    : source_(source),
      readerCount_(std::max<std::size_t>(readers, 1)),
      blockSize_(std::max<std::size_t>(block, 1)),
      memory_((kLendRoom + blockSize_) * std::max<std::size_t>(blocks, 2)),
      blocks_(std::max<std::size_t>(blocks, 2)),
      freed_(readerCount_) {
    // The pages of a room are taken only as far as kept bytes are put there.
    for (std::size_t i = 0; i < blocks_.size(); ++i)
        blocks_[i].bytes = memory_.Data() + i * (kLendRoom + blockSize_) + kLendRoom;
    try {
        for (std::size_t r = 0; r < readerCount_; ++r) readers_.emplace_back([this, r] { Run(r); });
    } catch (...) {
        // The readers already started must not outlive the object that was not made.
        Finish();
        throw;
    }
}

ReadAhead::~ReadAhead() { Finish(); }

std::unique_ptr<ReadAhead> ReadAhead::Start(PositionalSource& source, std::size_t readers, std::size_t block,
                                            std::size_t blocks) {
    try {
        return std::make_unique<ReadAhead>(source, readers, block, blocks);
    } catch (const std::exception&) {
        return nullptr;
    }
}

void ReadAhead::Finish() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        stopping_ = true;
    }
    WakeReaders();
    for (std::thread& reader : readers_)
        if (reader.joinable()) reader.join();
}

std::size_t ReadAhead::ReadBlock(std::uint64_t number, std::uint8_t* to, bool* failed) {
    std::size_t got = 0;
    while (got < blockSize_) {
        const std::size_t piece =
            source_.ReadPiece(number * blockSize_ + got, to + got, blockSize_ - got, failed);
        if (piece == 0) break;
        got += piece;
    }
    return got;
}

void ReadAhead::Run(std::size_t reader) {
    for (std::uint64_t number = reader;; number += readerCount_) {
        {
            std::unique_lock<std::mutex> hold(lock_);
            freed_[reader].wait(
                hold, [&] { return stopping_ || number >= end_ || number < released_ + blocks_.size(); });
            if (stopping_ || number >= end_) return;
        }
        // The block's slot is free until its number is set: the scan is done with what it held.
        Block& b = blocks_[number % blocks_.size()];
        bool failed = false;
        const std::size_t size = ReadBlock(number, b.bytes, &failed);
        const bool last = failed || size < blockSize_;
        {
            std::lock_guard<std::mutex> hold(lock_);
            if (size != 0) {
                b.size = size;
                b.number = number;
            }
            // Readers of later blocks may have found an end already; the earliest one counts.
            const std::uint64_t end = size == 0 ? number : number + 1;
            if (last && end < end_) {
                end_ = end;
                endFailed_ = failed;
            } else if (last && end == end_) {
                endFailed_ = endFailed_ || failed;
            }
        }
        filledOne_.notify_one();
        if (last) {
            WakeReaders();
            return;
        }
    }
}

bool ReadAhead::AwaitBlock(std::size_t inUse) {
    const std::uint64_t number = released_ + inUse;
    const Block& b = blocks_[number % blocks_.size()];
    std::unique_lock<std::mutex> hold(lock_);
    // A reader may have read past a failure before another found it: what lies beyond is not the scan's.
    filledOne_.wait(hold, [&] { return number >= end_ || b.number == number || stopping_; });
    if (number < end_ && b.number == number) return true;
    failed_ = number >= end_ && endFailed_;
    return false;
}

void ReadAhead::Release() {
    std::size_t next = 0;
    {
        std::lock_guard<std::mutex> hold(lock_);
        ++released_;
        next = (released_ + blocks_.size() - 1) % readerCount_;
    }
    // Only the block that now fits the ring is newly readable.
    freed_[next].notify_one();
}

void ReadAhead::WakeReaders() {
    for (std::condition_variable& freed : freed_) freed.notify_all();
}

std::size_t ReadAhead::Read(std::uint8_t* to, std::size_t n) {
    if (n == 0 || !AwaitBlock(0)) return 0;
    const Block& b = blocks_[released_ % blocks_.size()];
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
    const Block& b = blocks_[(released_ + lent_) % blocks_.size()];
    ++lent_;
    *size = b.size;
    return b.bytes;
}
