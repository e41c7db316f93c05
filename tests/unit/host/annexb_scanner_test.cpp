/*
 * Checks AnnexBScanner, FindStartCode and ByteWindow against answers worked out by simpler means.
 * PlainSplit computes the expected units from the complete input, Scan collects what the scanner
 * reports through a window, and ExpectSameUnits compares the two for a source in memory and for
 * one that hands out its bytes in small pieces, so that start codes fall across reads. The
 * remaining tests cover the limit on the kept head, the code byte a start code needs, and window
 * requests across chunk borders and past the end.
 */
#include <gtest/gtest.h>

#include <random>

#include "es/annexb_scanner.h"
#include "es/byte_window.h"
#include "unit/host/trickle_source.h"

namespace {

// The units of a byte stream by the plain rules, one byte at a time: a unit starts at "00 00 01" (with a
// zero before it, one byte earlier), and ends before the next start code, without trailing zeros.
std::vector<NalUnit> PlainSplit(const Bytes& b) {
    std::vector<NalUnit> nals;
    const std::size_t n = b.size();
    // The length test comes first, so the three reads stay inside the input for whatever position
    // is asked.
    auto isStart = [&](std::size_t p) { return p + 3 <= n && b[p] == 0 && b[p + 1] == 0 && b[p + 2] == 1; };
    std::size_t i = 0;
    while (i + 3 <= n && !isStart(i)) ++i;
    while (i + 3 <= n) {
        NalUnit u;
        // In {0, 0, 0, 1, 0x67} the code is found at 1, and the zero before it moves the start to
        // 0.
        u.start = (i > 0 && b[i - 1] == 0) ? i - 1 : i;
        if (!nals.empty() && nals.back().end > u.start) nals.back().end = u.start;
        u.payload = i + 3;
        std::size_t j = u.payload;
        while (j + 3 <= n && !isStart(j)) ++j;
        // Without another start code the unit runs to the end of the input. In {0, 0, 1, 0x65, 7,
        // 0, 0, 0, 0, 0} the end is first 10, and dropping the zeros brings it to 5. The payload
        // position is the floor, so a unit of zeros becomes empty.
        u.end = j + 3 <= n ? j : n;
        while (u.end > u.payload && b[u.end - 1] == 0) --u.end;
        nals.push_back(u);
        // When no code is left, fewer than three bytes remain from j and the outer loop ends.
        i = j;
    }
    return nals;
}

std::vector<std::pair<NalUnit, Bytes>> Scan(ByteSource& source) {
    ByteWindow window(source);
    AnnexBScanner scanner(window);
    std::vector<std::pair<NalUnit, Bytes>> out;
    // Next fills the same two variables again and again, so out keeps copies of them.
    NalUnit u;
    Bytes head;
    while (scanner.Next(&u, &head)) out.emplace_back(u, head);
    return out;
}

void ExpectSameUnits(const Bytes& b, const char* name) {
    const std::vector<NalUnit> expected = PlainSplit(b);
    // The first value selects the source in memory, the second the trickling one with a limit of
    // 3.
    for (std::size_t most : {std::size_t{1 << 20}, std::size_t{3}}) {
        MemorySource whole(b);
        TrickleSource trickle(b, most);
        ByteSource& source = most > 3 ? static_cast<ByteSource&>(whole) : trickle;
        const auto got = Scan(source);
        // Stops here on a different count, because the loop below indexes expected by the
        // positions of got.
        ASSERT_EQ(got.size(), expected.size()) << name;
        for (std::size_t k = 0; k < got.size(); ++k) {
            const NalUnit& u = got[k].first;
            EXPECT_EQ(u.start, expected[k].start) << name << " unit " << k;
            EXPECT_EQ(u.payload, expected[k].payload) << name << " unit " << k;
            EXPECT_EQ(u.end, expected[k].end) << name << " unit " << k;
            // The head is expected to be the whole payload, so inputs given to this function must
            // keep their units within kHeadBytes.
            const Bytes want(b.begin() + static_cast<long>(expected[k].payload),
                             b.begin() + static_cast<long>(expected[k].end));
            EXPECT_EQ(got[k].second, want) << name << " unit " << k;
        }
    }
}

TEST(AnnexBScanner, FindsTheUnitsThePlainRulesFind) {
    const struct {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"empty", {}},
        {"no start code", {0, 0, 2, 0, 0, 0, 3, 1, 1}},
        {"three-byte codes", {0, 0, 1, 0x67, 5, 0, 0, 1, 0x68, 6}},
        {"four-byte codes", {0, 0, 0, 1, 0x67, 5, 0, 0, 0, 1, 0x68}},
        {"garbage in front", {9, 0, 8, 0, 0, 1, 0x65, 0x88}},
        {"zero in front", {0, 0, 0, 0, 1, 0x65}},
        {"empty units", {0, 0, 1, 0, 0, 1, 0, 0, 1}},
        {"trailing zeros", {0, 0, 1, 0x65, 7, 0, 0, 0, 0, 0}},
        {"unit of zeros", {0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 0x41}},
        {"start code at the end", {0, 0, 1, 0x41, 2, 0, 0, 1}},
        {"ones without zeros", {1, 1, 0, 1, 0, 0, 1, 1, 0, 1, 1}},
        {"emulation prevention", {0, 0, 1, 0x65, 0, 0, 3, 1, 0, 0, 3, 0}},
    };
    for (const auto& c : cases) ExpectSameUnits(c.bytes, c.name);
}

TEST(AnnexBScanner, RandomStreamsOfZerosAndOnes) {
    // Bytes drawn mostly from {0, 1} make start codes, four-byte codes and zero runs in every arrangement.
    std::mt19937 random(15);
    // The fixed seed gives the same bytes on each run, so a failing round can be found again by
    // its number.
    for (int round = 0; round < 200; ++round) {
        Bytes b(1 + random() % 300);
        // Three in five bytes are 0, three in ten are 1 and one in ten is 7.
        for (auto& v : b) v = static_cast<std::uint8_t>(random() % 5 < 3 ? 0 : random() % 4 == 0 ? 7 : 1);
        ExpectSameUnits(b, ("round " + std::to_string(round)).c_str());
    }
}

TEST(AnnexBScanner, KeepsTheHeadOfALargeUnitOnly) {
    Bytes b = {0, 0, 1, 0x65};
    // The filler holds no zeros, so it can neither form a start code nor be trimmed from the
    // unit's end.
    b.resize(b.size() + 3 * AnnexBScanner::kHeadBytes, 0xAB);
    b.insert(b.end(), {0, 0, 1, 0x41, 9});
    MemorySource source(b);
    const auto got = Scan(source);
    ASSERT_EQ(got.size(), 2u);
    // The positions still span the full unit, 0x65 plus the filler, although the head is cut at
    // kHeadBytes.
    EXPECT_EQ(got[0].first.end - got[0].first.payload, 1 + 3 * AnnexBScanner::kHeadBytes);
    EXPECT_EQ(got[0].second.size(), AnnexBScanner::kHeadBytes);
    EXPECT_EQ(got[0].second[0], 0x65);
    // The second unit shows that scanning goes on correctly after the long one and that its head
    // holds nothing left from the first.
    EXPECT_EQ(got[1].second, (Bytes{0x41, 9}));
}

// The position found is that of 00 00 01 itself: in {7, 0, 0, 0, 1, 0xB0} it is 2, where a NalUnit
// would start at 1. Starting the search at 1 passes over a code at 0.
TEST(AnnexBScanner, FindStartCodeNeedsTheCodeByte) {
    const struct {
        Bytes bytes;
        std::uint64_t from;
        bool found;
        std::uint64_t at;
    } cases[] = {
        {{0, 0, 1, 0xB6}, 0, true, 0},       {{0, 0, 1}, 0, false, 0},  // no code byte after it
        {{7, 0, 0, 0, 1, 0xB0}, 0, true, 2}, {{0, 0, 1, 0xB0, 0, 0, 1, 0xB6}, 1, true, 4},
        {{0, 0, 1, 0xB0}, 1, false, 0},
    };
    for (const auto& c : cases) {
        TrickleSource source(c.bytes, 2);
        ByteWindow window(source);
        // No case expects 99, so a result that was never written shows up.
        std::uint64_t at = 99;
        EXPECT_EQ(FindStartCode(window, c.from, &at), c.found);
        if (c.found) {
            EXPECT_EQ(at, c.at);
        }
    }
}

TEST(ByteWindow, RequestsAcrossReadsSkipsAndTheSize) {
    Bytes b(3 * ByteWindow::kChunk + 5);
    // i * 7 alone repeats every 256 bytes; the second term makes bytes 256 apart differ, so data
    // taken from such a wrong offset is noticed.
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    TrickleSource trickle(b, 5);
    LendingSource lending(b, {5, 1, 70000, 3, ByteWindow::kChunk});
    for (ByteSource* source : {static_cast<ByteSource*>(&trickle), static_cast<ByteSource*>(&lending)}) {
        SCOPED_TRACE(source == &trickle ? "read" : "lent");
        ByteWindow window(*source);
        // Each request sees the input's own bytes, wherever the reads ended; the skipped bytes are gone.
        for (const auto& [pos, n] : {std::pair<std::uint64_t, std::size_t>{0, 9}, {3, 9}, {1000, 9},
                                     {ByteWindow::kChunk - 2, 9}, {ByteWindow::kChunk + 7, 2 * ByteWindow::kChunk - 10},
                                     {2 * ByteWindow::kChunk + 1, 9}, {3 * ByteWindow::kChunk - 1, 5}}) {
            const std::uint8_t* p = window.Get(pos, n);
            ASSERT_NE(p, nullptr) << pos;
            EXPECT_TRUE(std::equal(p, p + n, b.begin() + static_cast<long>(pos))) << pos;
        }
        // One byte too many gives null, not a shortened answer, and the request after it must
        // still succeed.
        EXPECT_EQ(window.Get(b.size() - 4, 5), nullptr);  // past the end
        EXPECT_NE(window.Get(b.size() - 4, 4), nullptr);
        EXPECT_EQ(window.Size(), b.size());
        EXPECT_EQ(window.KnownSize(), b.size());
    }
    MemorySource again(b);
    ByteWindow fresh(again);
    EXPECT_EQ(fresh.Get(0, ByteWindow::kLargestRequest + 1), nullptr);  // beyond what one request may span
    // A request far past the end (a chunk that claims more than the input holds) leaves the size true.
    EXPECT_EQ(fresh.Get(b.size() + 12345, 1), nullptr);
    EXPECT_EQ(fresh.Size(), b.size());
}

}  // namespace
