// An input read on threads of their own, a few blocks ahead of the scan that takes its bytes: the system's
// copy of the next bytes runs beside the scan's search and delivery instead of before them. The scan sees
// the source's bytes, its end and its failure exactly as it would reading the source itself.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "es/byte_window.h"
#include "host/input_file.h"
#include "host/page_memory.h"

class ReadAhead : public ByteSource {
  public:
    // Each read of the source asks for one block; at most `blocks` (two at the least) are held, read and
    // not yet taken. A window that borrows them keeps two. A block is what a window asks for at a time,
    // so that it takes each whole, with only the bytes it keeps put in front.
    static constexpr std::size_t kBlock = ByteWindow::kChunk;
    static constexpr std::size_t kBlocks = 4;
    // One thread copying from the page cache is slower than the scan; two keep ahead of it.
    static constexpr std::size_t kReaders = 2;

    // Starts `readers` threads reading alternate blocks of `source` at their offsets; the scan still takes
    // them in order. A source that ends short of a block, or fails, ends the bytes there. The source
    // belongs to the readers until Finish (or destruction).
    // Throws std::bad_alloc or std::system_error when the blocks' memory or a thread cannot be had.
    explicit ReadAhead(PositionalSource& source, std::size_t readers = kReaders, std::size_t block = kBlock,
                       std::size_t blocks = kBlocks);
    // The same without throwing: null when the memory or a thread cannot be had.
    static std::unique_ptr<ReadAhead> Start(PositionalSource& source, std::size_t readers = kReaders,
                                            std::size_t block = kBlock, std::size_t blocks = kBlocks);
    ~ReadAhead() override;
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // A scan either reads (a copy out of the blocks) or borrows the blocks themselves, not both.
    std::size_t Read(std::uint8_t* to, std::size_t n) override;
    bool Lends() const override { return true; }
    std::uint8_t* Lend(std::size_t* size) override;
    // The source failed, once the end it left is reached.
    bool Failed() const override { return failed_; }
    // Stops reading ahead and waits for the reading threads; the source is the caller's again.
    void Finish();

  private:
    static constexpr std::uint64_t kNoBlock = ~std::uint64_t{0};
    struct Block {
        std::uint8_t* bytes = nullptr;  // after kLendRoom bytes of room
        std::size_t size = 0;
        std::uint64_t number = kNoBlock;  // which block of the source it holds, once read
    };
    void Run(std::size_t reader);
    // Reads block `number` of the source whole, or as far as its end or failure.
    std::size_t ReadBlock(std::uint64_t number, std::uint8_t* to, bool* failed);
    // Waits for the block `inUse` blocks beyond the scan's oldest; false at the end.
    bool AwaitBlock(std::size_t inUse);
    // Gives the scan's oldest block back to the reading thread that fills its slot next.
    void Release();
    void WakeReaders();

    PositionalSource& source_;
    const std::size_t readerCount_;
    const std::size_t blockSize_;
    PageMemory memory_;          // every block with its room before it
    std::vector<Block> blocks_;  // a ring: block n of the source goes to blocks_[n % size]
    std::size_t taken_ = 0;      // bytes of the scan's oldest block read
    std::size_t lent_ = 0;       // blocks from the oldest on lent
    bool failed_ = false;        // the scan's

    std::mutex lock_;
    std::condition_variable filledOne_;  // to the scan
    // To each reading thread: the slot of its next block is free. Reader r reads blocks r, r + readers...
    std::vector<std::condition_variable> freed_;
    std::uint64_t released_ = 0;         // the scan's oldest block; written by the scan under lock_
    std::uint64_t end_ = kNoBlock;       // the first block past the source's end, once a reader found it
    bool endFailed_ = false;             // the source failed there
    bool stopping_ = false;
    std::vector<std::thread> readers_;
};
