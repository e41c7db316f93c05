// An input read on a thread of its own, a few blocks ahead of the scan that takes its bytes: the system's
// copy of the next bytes runs beside the scan's search and delivery instead of before them. The scan sees
// the source's bytes, its end and its failure exactly as it would reading the source itself.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "es/byte_window.h"
#include "host/page_memory.h"

class ReadAhead : public ByteSource {
  public:
    // Each read of the source asks for one block; at most `blocks` (two at the least) are held, read and
    // not yet taken. A window that borrows them keeps two. A block is what a window asks for at a time,
    // so that it takes each whole, with only the bytes it keeps put in front.
    static constexpr std::size_t kBlock = ByteWindow::kChunk;
    static constexpr std::size_t kBlocks = 4;

    // Starts reading `source`, which belongs to the reading thread until Finish (or destruction).
    explicit ReadAhead(ByteSource& source, std::size_t block = kBlock, std::size_t blocks = kBlocks);
    ~ReadAhead() override;
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // A scan either reads (a copy out of the blocks) or borrows the blocks themselves, not both.
    std::size_t Read(std::uint8_t* to, std::size_t n) override;
    bool Lends() const override { return true; }
    std::uint8_t* Lend(std::size_t* size) override;
    // The source failed, once the end it left is reached.
    bool Failed() const override { return failed_; }
    // Stops reading ahead and waits for the reading thread; the source is the caller's again.
    void Finish();

  private:
    struct Block {
        std::uint8_t* bytes = nullptr;  // after kLendRoom bytes of room
        std::size_t size = 0;
    };
    void Run();
    // Waits for a block beyond the `inUse` the scan has from next_ on; false at the end.
    bool AwaitBlock(std::size_t inUse);
    // Gives blocks_[next_] back to the reading thread.
    void Release();

    ByteSource& source_;
    const std::size_t blockSize_;
    PageMemory memory_;  // every block with its room before it
    std::vector<Block> blocks_;  // a ring: the scan takes from next_, the reading thread fills after it
    std::size_t next_ = 0;       // the scan's oldest block
    std::size_t taken_ = 0;      // bytes of blocks_[next_] read
    std::size_t lent_ = 0;       // blocks from next_ on lent
    bool failed_ = false;        // the scan's

    std::mutex lock_;
    std::condition_variable filledOne_;  // to the scan
    std::condition_variable freedOne_;   // to the reading thread
    std::size_t filled_ = 0;             // blocks read and not wholly taken
    bool ended_ = false;                 // the source returned nothing more
    bool sourceFailed_ = false;
    bool stopping_ = false;
    std::thread reader_;
};
