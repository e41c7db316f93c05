// The read-ahead of an input: the scan takes exactly the source's bytes, end and failure, however the
// source and the scan cut them, and the reading thread stops wherever it is when the scan ends early.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <future>
#include <mutex>

#include "host/read_ahead.h"
#include "host/replay_source.h"
#include "unit/host/trickle_source.h"

namespace {

Bytes Pattern(std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 131 + (i >> 11));
    return b;
}

// Takes everything from `source`, `most` bytes a request at the most.
Bytes TakeAll(ByteSource& source, std::size_t most) {
    Bytes out;
    std::vector<std::uint8_t> piece(most);
    while (std::size_t got = source.Read(piece.data(), most))
        out.insert(out.end(), piece.begin(), piece.begin() + got);
    return out;
}

// Its input at any offset, each read from any thread, but for a failing byte at `good` when that is short
// of the input's end: a read cut before it fails there, and reads beyond it succeed. Short reads, when
// asked for, hand out 1 to 7 bytes.
class PieceSource : public PositionalSource {
  public:
    PieceSource(const Bytes& bytes, std::size_t good, bool trickle)
        : bytes_(bytes), good_(good), trickle_(trickle) {}
    std::size_t ReadPiece(std::uint64_t offset, std::uint8_t* to, std::size_t n, bool* failed) override {
        if (offset == good_ && good_ < bytes_.size()) {
            *failed = true;
            return 0;
        }
        if (offset >= bytes_.size()) return 0;
        const std::size_t upTo = offset < good_ ? good_ : bytes_.size();
        std::size_t take = std::min<std::size_t>(n, upTo - offset);
        if (trickle_) take = std::min<std::size_t>(take, offset % 7 + 1);
        std::copy_n(bytes_.data() + offset, take, to);
        return take;
    }

  private:
    const Bytes& bytes_;
    const std::size_t good_;
    const bool trickle_;
};

// Endless, counting its reads; a read can be held until it is let go.
class GateSource : public PositionalSource {
  public:
    explicit GateSource(bool held) : held_(held) {}
    std::size_t ReadPiece(std::uint64_t, std::uint8_t* to, std::size_t n, bool*) override {
        std::unique_lock<std::mutex> hold(lock_);
        ++reads_;
        changed_.notify_all();
        changed_.wait(hold, [this] { return !held_; });
        std::fill_n(to, n, std::uint8_t{7});
        return n;
    }
    void LetGo() {
        std::lock_guard<std::mutex> hold(lock_);
        held_ = false;
        changed_.notify_all();
    }
    // Waits until `n` reads have begun; false when they did not within a few seconds.
    bool AwaitReads(int n) {
        std::unique_lock<std::mutex> hold(lock_);
        return changed_.wait_for(hold, std::chrono::seconds(5), [&] { return reads_ >= n; });
    }
    int Reads() {
        std::lock_guard<std::mutex> hold(lock_);
        return reads_;
    }

  private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool held_;
    int reads_ = 0;
};

TEST(ReadAhead, ReadersAtOffsetsGiveTheBytesEndAndFailureInOrder) {
    const struct {
        std::size_t size, block, blocks, request;
        bool trickle;      // the source returns 1 to 7 bytes a read
        std::size_t good;  // bytes before the failing one, the size when none fails
    } cases[] = {{3000, 1, 2, 1, false, 3000},
                 {20000, 7, 2, 5, false, 20000},
                 {300000, 4096, 4, 65536, false, 300000},
                 {300000, 65536, 3, 4096, true, 300000},
                 {300000, 1 << 20, 4, 1 << 20, false, 300000},
                 {5 * 4096, 4096, 4, 1000, false, 5 * 4096},
                 {0, 4096, 2, 100, false, 0},
                 {50000, 4096, 2, 1000, false, 3 * 4096},
                 {50000, 4096, 3, 777, true, 3 * 4096},
                 {50000, 4096, 4, 5000, false, 3 * 4096 + 100},
                 {50000, 4096, 3, 4096, true, 7 * 4096 + 1},
                 {50000, 4096, 2, 100, false, 0}};
    for (const std::size_t readers : {1, 2, 3}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << readers << " readers, " << c.size << " bytes, block "
                                            << c.block << " x" << c.blocks << ", request " << c.request
                                            << (c.trickle ? ", short reads" : "") << ", good " << c.good);
            const Bytes input = Pattern(c.size);
            PieceSource source(input, c.good, c.trickle);
            ReadAhead ahead(source, readers, c.block, c.blocks);
            Bytes out;
            std::vector<std::uint8_t> piece(c.request);
            while (std::size_t got = ahead.Read(piece.data(), c.request)) {
                out.insert(out.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(got));
                // A failure the readers met further on is not the scan's yet.
                ASSERT_FALSE(ahead.Failed()) << out.size();
            }
            EXPECT_EQ(out, Bytes(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(c.good)));
            EXPECT_EQ(ahead.Failed(), c.good < c.size);
            EXPECT_EQ(ahead.Read(piece.data(), c.request), 0u);
            EXPECT_EQ(ahead.Failed(), c.good < c.size);
        }
    }
}

TEST(ReadAhead, ReadsARegularFileAtOffsetsAndAgainAsFarAsItLasts) {
    const Bytes input = Pattern(3 * 65536 + 123);
    const std::string path = testing::TempDir() + "read_ahead_input.bin";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(input.data()), static_cast<std::streamsize>(input.size()));
    std::string error;
    const std::unique_ptr<InputFile> file = InputFile::Open(
        path, [](const std::string&) {}, &error);
    ASSERT_NE(file, nullptr) << error;
    {
        ReadAhead ahead(static_cast<PositionalSource&>(*file), 2, 65536, 3);
        EXPECT_EQ(TakeAll(ahead, 10000), input);
        EXPECT_FALSE(ahead.Failed());
    }
    EXPECT_EQ(file->BytesRead(), input.size());
    EXPECT_FALSE(file->Failed());
    // A second scan expecting more than the file now holds fails with the block that reaches past its end.
    ReplaySource again(*file, input.size() + 5);
    ReadAhead ahead(again, 2, 65536, 3);
    EXPECT_EQ(TakeAll(ahead, 10000), Bytes(input.begin(), input.begin() + 3 * 65536));
    EXPECT_TRUE(ahead.Failed());
    EXPECT_EQ(file->Error(), "the input became shorter while it was read");
    std::remove(path.c_str());
}

TEST(ReadAhead, KeepsTheWindowsRequestsWhole) {
    const Bytes input = Pattern(3 * ByteWindow::kLargestRequest + 12345);
    PieceSource pieces(input, input.size(), false);
    for (const std::size_t readers : {1, 2}) {
        SCOPED_TRACE(testing::Message() << readers << " readers");
        ReadAhead ahead(pieces, readers, 100000, 3);
        ByteWindow window(ahead);
        const std::uint64_t positions[] = {0, 17, ByteWindow::kChunk - 2, 5000000, 5000001};
        for (const std::uint64_t pos : positions) {
            const std::uint8_t* p = window.Get(pos, ByteWindow::kLargestRequest);
            ASSERT_NE(p, nullptr) << pos;
            EXPECT_TRUE(std::equal(p, p + ByteWindow::kLargestRequest,
                                   input.begin() + static_cast<std::ptrdiff_t>(pos)))
                << pos;
        }
        EXPECT_EQ(window.Size(), input.size());
        EXPECT_FALSE(window.Failed());
    }
}

TEST(ReadAhead, ReportsAFailureWhereTheScanReachesIt) {
    const Bytes input = Pattern(50000);
    PieceSource source(input, 20000, false);
    ReadAhead ahead(source, 2, 4096, 2);
    std::uint8_t piece[1000];
    std::size_t taken = 0;
    // The reading thread meets the failure long before the scan does: until then the scan sees none.
    while (taken < 19000) {
        const std::size_t got = ahead.Read(piece, sizeof piece);
        ASSERT_NE(got, 0u);
        EXPECT_TRUE(std::equal(piece, piece + got, input.begin() + static_cast<std::ptrdiff_t>(taken)));
        taken += got;
        EXPECT_FALSE(ahead.Failed());
    }
    taken += TakeAll(ahead, 777).size();
    EXPECT_EQ(taken, 20000u);
    EXPECT_TRUE(ahead.Failed());
    EXPECT_EQ(ahead.Read(piece, sizeof piece), 0u);
    EXPECT_TRUE(ahead.Failed());
}

TEST(ReadAhead, ReadsNoMoreThanItsBlocksAhead) {
    for (const std::size_t readers : {1, 2, 3}) {
        SCOPED_TRACE(testing::Message() << readers << " readers");
        GateSource source(false);
        auto ahead = std::make_unique<ReadAhead>(source, readers, 4096, 3);
        ASSERT_TRUE(source.AwaitReads(3));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(source.Reads(), 3);
        std::uint8_t piece[4096];
        EXPECT_EQ(ahead->Read(piece, sizeof piece), sizeof piece);  // frees one block
        ASSERT_TRUE(source.AwaitReads(4));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(source.Reads(), 4);
    }
}

TEST(ReadAhead, EndsWhileItsSourceIsBlockedOnceTheReadReturns) {
    for (const int readers : {1, 2}) {
        SCOPED_TRACE(testing::Message() << readers << " readers");
        GateSource source(true);
        std::future<void> gone;
        {
            auto ahead = std::make_unique<ReadAhead>(source, static_cast<std::size_t>(readers), 4096, 4);
            const int blocked = readers;
            ASSERT_TRUE(source.AwaitReads(blocked));
            gone = std::async(std::launch::async, [&ahead] { ahead.reset(); });
            EXPECT_EQ(gone.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
            source.LetGo();
            EXPECT_EQ(gone.wait_for(std::chrono::seconds(5)), std::future_status::ready);
            // The reads that were under way were the last.
            EXPECT_EQ(source.Reads(), blocked);
        }
    }
}

TEST(ReadAhead, EndsWhileItIsReadingOrWaitingForRoom) {
    for (const std::size_t before : {std::size_t{0}, std::size_t{1}, std::size_t{100000}}) {
        GateSource source(false);
        {
            ReadAhead ahead(source, 2, 4096, 2);
            std::vector<std::uint8_t> piece(before);
            std::size_t taken = 0;
            while (taken < before) taken += ahead.Read(piece.data() + taken, before - taken);
        }
        const int reads = source.Reads();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(source.Reads(), reads) << before;
        EXPECT_LE(reads, static_cast<int>(before / 4096) + 3) << before;
    }
}

// Blocks the system cannot give: no read-ahead, and no exception out of it; one it can give reads.
TEST(ReadAhead, StartSaysWhenItCannotBeHad) {
    const Bytes input = Pattern(5000);
    PieceSource source(input, input.size(), false);
    EXPECT_EQ(ReadAhead::Start(source, 2, std::size_t{1} << 60, 4), nullptr);
    const std::unique_ptr<ReadAhead> ahead = ReadAhead::Start(source, 2, 1000, 2);
    ASSERT_NE(ahead, nullptr);
    EXPECT_EQ(TakeAll(*ahead, 333), input);
}

TEST(ReadAhead, FinishStopsTheReadersAndKeepsTheBlocksRead) {
    const Bytes input = Pattern(10000);
    PieceSource source(input, input.size(), false);
    ReadAhead ahead(source, 2, 1000, 2);
    std::uint8_t piece[10];
    ASSERT_EQ(ahead.Read(piece, sizeof piece), sizeof piece);
    ahead.Finish();
    // The blocks already read stay the scan's, in order, and nothing past them comes.
    const Bytes rest = TakeAll(ahead, 333);
    EXPECT_GE(rest.size(), 990u);
    EXPECT_LE(rest.size(), 1990u);
    EXPECT_TRUE(std::equal(rest.begin(), rest.end(), input.begin() + 10));
}

}  // namespace
