#include "analysis/hevc_frame_cutter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "hevc_test_support.h"

namespace {

using namespace hevc_test;

Bytes Unit(const HevcFrameCutter::Unit& u) {
    return Bytes(u.data, u.data + u.length);
}

// Feeds one chunk and scans; the unit the call returns, if any.
bool Call(HevcFrameCutter& c, const Bytes& chunk, bool newTimeStamp, Bytes& unit) {
    EXPECT_EQ(c.Feed(chunk.data(), static_cast<std::uint32_t>(chunk.size())), S_OK);
    if (!c.Scan(newTimeStamp)) {
        return false;
    }
    unit = Unit(c.TakeUnit());
    return true;
}

Bytes DrainAll(HevcFrameCutter& c) {
    c.Drain();
    return Unit(c.TakeUnit());
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// Access units of a small made-up stream: parameter sets + IDR, then trailing pictures.
const Bytes kAu0 =
    AnnexB({{0x40, 0x01, 0x0C}, {0x42, 0x01, 0x01}, {0x44, 0x01, 0xC1}, {0x26, 0x01, 0xAF, 0x11}});
const Bytes kAu1 = AnnexB({{0x02, 0x01, 0xD0, 0x22}});
const Bytes kAu2 = AnnexB({{0x02, 0x01, 0xD0, 0x33}, {0x02, 0x01, 0x40, 0x34}});  // two slices, one picture
const Bytes kAu3 = AnnexB({{0x4E, 0x01, 0x05, 0x01, 0x00}, {0x02, 0x01, 0xD0, 0x44}});  // prefix SEI first

// A returned unit: the access unit from its 00 00 01 on, without the first zero of the next code.
Bytes Returned(const Bytes& au, bool first) {
    return Bytes(au.begin() + (first ? 0 : 1), au.end());
}

TEST(HevcFrameCutter, OneAccessUnitPerTimeStampedChunk) {
    HevcFrameCutter c;
    ASSERT_TRUE(c.HasBuffer());
    Bytes unit;
    EXPECT_FALSE(Call(c, kAu0, false, unit));  // first call: the earlier time is not known yet
    ASSERT_TRUE(Call(c, kAu1, true, unit));
    EXPECT_EQ(unit, Returned(kAu0, true));
    ASSERT_TRUE(Call(c, kAu2, true, unit));
    EXPECT_EQ(unit, Returned(kAu1, false));
    ASSERT_TRUE(Call(c, kAu3, true, unit));
    EXPECT_EQ(unit, Returned(kAu2, false));  // the second slice does not begin a picture
    EXPECT_EQ(DrainAll(c), Returned(kAu3, false));
    EXPECT_EQ(DrainAll(c), Bytes{});  // a drain after a drain: empty
}

TEST(HevcFrameCutter, TwoAccessUnitsInOneChunkComeOutTogether) {
    HevcFrameCutter c;
    Bytes unit;
    EXPECT_FALSE(Call(c, Cat({kAu0, kAu1}), false, unit));
    ASSERT_TRUE(Call(c, kAu2, true, unit));
    EXPECT_EQ(unit, Returned(Cat({kAu0, kAu1}), true));
    EXPECT_EQ(DrainAll(c), Returned(kAu2, false));
}

TEST(HevcFrameCutter, WithoutNewTimeStampsChunksMerge) {
    HevcFrameCutter c;
    Bytes unit;
    EXPECT_FALSE(Call(c, kAu0, false, unit));
    EXPECT_FALSE(Call(c, kAu1, false, unit));
    EXPECT_FALSE(Call(c, kAu2, false, unit));
    EXPECT_EQ(DrainAll(c), Returned(Cat({kAu0, kAu1, kAu2}), true));
}

TEST(HevcFrameCutter, ThreeHundredBoundariesEndAUnit) {
    HevcFrameCutter c;
    Bytes unit;
    EXPECT_FALSE(Call(c, kAu0, false, unit));
    Bytes expected = kAu0;
    int calls = 0;
    bool returned = false;
    while (!returned && calls < 400) {
        ++calls;
        returned = Call(c, kAu1, false, unit);
        if (!returned) {
            expected.insert(expected.end(), kAu1.begin(), kAu1.end());
        }
    }
    EXPECT_EQ(calls, 300);
    EXPECT_EQ(unit, Returned(expected, true));
}

// A chunk that ends within the next picture's start code or slice header leaves that boundary
// pending: it belongs to the next chunk and ends the unit there. Only a header complete in the first
// chunk puts two unit starts in one chunk, which come out together.
TEST(HevcFrameCutter, BoundarySplitAcrossChunksEndsTheUnitInTheNextChunk) {
    struct Case {
        std::size_t into;  // bytes of kAu1 (00 00 00 01 02 01 D0 ..) in the first chunk
        bool merged;
    };
    const std::vector<Case> cases = {{1, false}, {2, false}, {3, false}, {4, false},
                                     {5, false}, {6, false}, {7, true}};
    const Bytes stream = Cat({kAu0, kAu1, kAu2});
    const auto at = [&](std::size_t n) { return stream.begin() + static_cast<std::ptrdiff_t>(n); };
    for (const Case& k : cases) {
        const std::size_t split = kAu0.size() + k.into;
        HevcFrameCutter c;
        Bytes unit;
        EXPECT_FALSE(Call(c, Bytes(at(0), at(split)), false, unit)) << k.into;
        const bool second = Call(c, Bytes(at(split), at(kAu0.size() + kAu1.size())), true, unit);
        ASSERT_EQ(second, !k.merged) << k.into;
        if (second) {
            EXPECT_EQ(unit, Returned(kAu0, true)) << k.into;
        }
        ASSERT_TRUE(Call(c, kAu2, true, unit)) << k.into;
        EXPECT_EQ(unit, k.merged ? Returned(Cat({kAu0, kAu1}), true) : Returned(kAu1, false)) << k.into;
        EXPECT_EQ(DrainAll(c), Returned(kAu2, false)) << k.into;
    }
}

TEST(HevcFrameCutter, FieldTimingSei) {
    struct Case {
        const char* name;
        Bytes sei;
        bool field;
    };
    const std::vector<Case> cases = {
        {"pic_struct 1", {0x4E, 0x01, 0x01, 0x01, 0x10}, true},
        {"pic_struct 2", {0x4E, 0x01, 0x01, 0x01, 0x20}, true},
        {"pic_struct 0", {0x4E, 0x01, 0x01, 0x01, 0x00}, false},
        {"pic_struct 3", {0x4E, 0x01, 0x01, 0x01, 0x30}, false},
        {"another payload type", {0x4E, 0x01, 0x05, 0x01, 0x10}, false},
        {"type 256 (FF 01)", {0x4E, 0x01, 0xFF, 0x01, 0x01, 0x10}, false},
        {"long payload size", {0x4E, 0x01, 0x01, 0xFF, 0x02, 0x10}, true},
        {"suffix SEI is not read", {0x50, 0x01, 0x01, 0x01, 0x10}, false},
    };
    for (const Case& k : cases) {
        HevcFrameCutter c;
        Bytes unit;
        Call(c, Cat({kAu0, AnnexB({k.sei}), kAu1}), false, unit);
        EXPECT_EQ(c.FieldTimingSeen(), k.field) << k.name;
    }
}

TEST(HevcFrameCutter, AppendGrowsCompactsAndCaps) {
    HevcFrameCutter c;
    EXPECT_EQ(c.AppendData(nullptr, 4), E_POINTER);
    EXPECT_EQ(c.AppendData(nullptr, 0), S_OK);
    const Bytes big(HevcFrameCutter::kGrowStep - 10, 0x77);
    ASSERT_EQ(c.AppendData(big.data(), static_cast<std::uint32_t>(big.size())), S_OK);
    ASSERT_EQ(c.AppendData(big.data(), 20), S_OK);  // 2 MiB + 10 pending: grows to 4 MiB
    EXPECT_EQ(c.Capacity(), 2 * HevcFrameCutter::kGrowStep);
    EXPECT_EQ(c.PendingBytes(), big.size() + 20);
    c.Drain();
    c.TakeUnit();
    EXPECT_EQ(c.PendingBytes(), 0u);
    const Bytes more(3 * HevcFrameCutter::kGrowStep, 0x66);  // fits after compaction to the start
    ASSERT_EQ(c.AppendData(more.data(), static_cast<std::uint32_t>(more.size())), S_OK);
    EXPECT_EQ(c.Capacity(), 3 * HevcFrameCutter::kGrowStep);
    EXPECT_EQ(c.PendingBytes(), more.size());
}

// A unit that would outgrow the largest buffer is refused whole, whether it arrives in one call or
// grows to the limit over many; what was pending stays as it was.
TEST(HevcFrameCutter, UnitBeyondTheLargestBufferIsRefusedWhole) {
    struct Case {
        const char* name;
        std::uint32_t pending;  // bytes appended before the call that passes the limit
        std::uint32_t last;     // that call's bytes
    };
    const Case cases[] = {
        {"one huge call after a little", HevcFrameCutter::kGrowStep / 2, HevcFrameCutter::kMaxCapacity},
        {"grown to the limit, one byte more", HevcFrameCutter::kMaxCapacity, 1},
        {"nothing pending, one byte too many", 0, HevcFrameCutter::kMaxCapacity + 1},
    };
    for (const Case& k : cases) {
        HevcFrameCutter c;
        const Bytes step(HevcFrameCutter::kGrowStep, 0x66);
        for (std::uint32_t done = 0; done < k.pending;) {
            const std::uint32_t n = std::min<std::uint32_t>(HevcFrameCutter::kGrowStep, k.pending - done);
            ASSERT_EQ(c.AppendData(step.data(), n), S_OK) << k.name;
            done += n;
        }
        const std::uint32_t capacity = c.Capacity();
        const Bytes last(k.last, 0x55);
        EXPECT_EQ(c.AppendData(last.data(), k.last), HevcFrameCutter::kUnitTooLarge) << k.name;
        EXPECT_EQ(c.PendingBytes(), k.pending) << k.name;
        EXPECT_EQ(c.Capacity(), capacity) << k.name;
        if (k.pending == 0) continue;
        c.Drain();
        const HevcFrameCutter::Unit u = c.TakeUnit();
        ASSERT_EQ(u.length, k.pending) << k.name;
        EXPECT_EQ(u.data[u.length - 1], 0x66) << k.name;  // none of the refused bytes
    }
}

// Compaction keeps the scan state: a stream fed in chunks so large that the buffer is compacted and
// grown between units still yields its units unchanged.
TEST(HevcFrameCutter, CompactionKeepsUnits) {
    Bytes filler = AnnexB({{0x02, 0x01, 0xD0}});
    filler.resize(700000, 0x44);  // one picture of 700 kB
    HevcFrameCutter c;
    Bytes unit;
    std::vector<Bytes> units;
    for (int i = 0; i < 12; ++i) {
        if (Call(c, filler, i > 0, unit)) {
            units.push_back(unit);
        }
    }
    units.push_back(DrainAll(c));
    ASSERT_EQ(units.size(), 12u);
    EXPECT_EQ(units[0], Bytes(filler.begin(), filler.end()));
    for (std::size_t i = 1; i < units.size(); ++i) {
        EXPECT_EQ(units[i], Bytes(filler.begin() + 1, filler.end())) << i;
    }
    EXPECT_EQ(c.Capacity(), HevcFrameCutter::kGrowStep);  // steady streaming compacts, never grows
}

// --- real streams ---

struct Boundary {
    std::size_t startCode;  // the 00 00 01 of the unit's first NAL
    std::size_t ready;      // bytes the cutter needs before it can classify it
};

// Access-unit starts found independently: the first NAL of the stream, and every AUD, VPS, SPS, PPS,
// prefix SEI or first slice of a picture that follows a picture's slice.
std::vector<Boundary> AccessUnits(const Bytes& s) {
    std::vector<Boundary> out;
    bool pictureSeen = false;
    for (const NalSpan& n : SplitNals(s)) {
        const std::uint32_t t = n.Type(s);
        const bool slice = t <= 9 || (t >= 16 && t <= 21);
        const bool first = slice && n.header + 2 < s.size() && (s[n.header + 2] & 0x80) != 0;
        const bool starts = (slice && first) || (t >= 32 && t <= 35) || t == 39;
        if (out.empty() || (starts && pictureSeen)) {
            out.push_back({n.startCode, n.startCode + (slice ? 6 : 4)});
            pictureSeen = false;
        }
        pictureSeen = pictureSeen || first;
    }
    return out;
}

// Cuts s at random points into chunks of 1 to maxChunk bytes.
std::vector<std::size_t> RandomCuts(const Bytes& s, std::uint32_t seed, std::size_t maxChunk) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<std::size_t> size(1, maxChunk);
    std::vector<std::size_t> ends;
    std::size_t pos = 0;
    while (pos < s.size()) {
        pos = std::min(s.size(), pos + size(rng));
        ends.push_back(pos);
    }
    return ends;
}

// Units expected when every chunk carries a new time stamp: in call k the first access-unit boundary
// not yet classified whose bytes are complete by the end of the chunk ends the unit, if those bytes
// were not all there before this chunk. Returns the unit ends (start codes), one per call (npos for none).
std::vector<std::size_t> ExpectedEnds(const std::vector<Boundary>& aus,
                                      const std::vector<std::size_t>& ends) {
    std::vector<std::size_t> out;
    std::size_t next = 1;  // the stream's first unit starts at 0; it is no boundary
    std::size_t begin = 0;
    for (std::size_t k = 0; k < ends.size(); ++k) {
        std::size_t result = std::string::npos;
        while (next < aus.size() && aus[next].ready <= ends[k]) {
            const bool returnable = k > 0 && aus[next].ready > begin;
            ++next;
            if (returnable) {
                result = aus[next - 1].startCode;
                break;
            }
        }
        out.push_back(result);
        begin = ends[k];
    }
    return out;
}

TEST(HevcFrameCutter, RealStreamsAtRandomChunkBoundaries) {
    for (const std::string& name : HevcFixtureNames()) {
        const Bytes stream = ReadFile(HevcFixture(name));
        ASSERT_FALSE(stream.empty()) << name;
        const std::vector<Boundary> aus = AccessUnits(stream);
        for (std::uint32_t seed : {1u, 7u, 42u, 1234u, 99999u}) {
            for (std::size_t maxChunk : {std::size_t{7}, std::size_t{200}, std::size_t{3000}}) {
                const std::vector<std::size_t> ends = RandomCuts(stream, seed, maxChunk);
                const std::vector<std::size_t> expectedEnds = ExpectedEnds(aus, ends);
                HevcFrameCutter c;
                std::size_t begin = 0;
                std::size_t unitStart = 0;
                for (std::size_t k = 0; k < ends.size(); ++k) {
                    const Bytes chunk(stream.begin() + static_cast<std::ptrdiff_t>(begin),
                                      stream.begin() + static_cast<std::ptrdiff_t>(ends[k]));
                    Bytes unit;
                    const bool got = Call(c, chunk, k > 0, unit);
                    ASSERT_EQ(got, expectedEnds[k] != std::string::npos)
                        << name << " seed " << seed << " max " << maxChunk << " call " << k;
                    if (got) {
                        std::size_t end = expectedEnds[k];
                        if (stream[end - 1] == 0) {
                            --end;  // the first zero of the 4-byte start code is cut off
                        }
                        ASSERT_EQ(unit, Bytes(stream.begin() + static_cast<std::ptrdiff_t>(unitStart),
                                              stream.begin() + static_cast<std::ptrdiff_t>(end)))
                            << name << " seed " << seed << " call " << k;
                        unitStart = expectedEnds[k];
                    }
                    begin = ends[k];
                }
                Bytes tail(stream.begin() + static_cast<std::ptrdiff_t>(unitStart), stream.end());
                EXPECT_EQ(DrainAll(c), tail) << name << " seed " << seed;
            }
        }
    }
}

// ffprobe's count of video packets in a stream; 0 when ffprobe is not there.
std::size_t FfprobePackets(const std::string& path) {
    const std::string cmd =
        "ffprobe -v error -count_packets -select_streams v:0 -show_entries "
        "stream=nb_read_packets -of csv=p=0 '" +
        path + "' 2>/dev/null";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(cmd.c_str(), "r"), pclose);
    char line[64] = {};
    if (!pipe || std::fgets(line, sizeof line, pipe.get()) == nullptr) {
        return 0;
    }
    return static_cast<std::size_t>(std::strtoul(line, nullptr, 10));
}

// With one access unit per chunk every unit comes out alone; their count is ffprobe's packet count.
TEST(HevcFrameCutter, RealStreamsOneAccessUnitPerChunk) {
    for (const std::string& name : HevcFixtureNames()) {
        const std::size_t packets = FfprobePackets(HevcFixture(name));
        if (packets == 0) {
            GTEST_SKIP() << "ffprobe not installed";
        }
        const Bytes stream = ReadFile(HevcFixture(name));
        const std::vector<Boundary> aus = AccessUnits(stream);
        ASSERT_EQ(aus.size(), packets) << name;
        HevcFrameCutter c;
        std::vector<Bytes> units;
        for (std::size_t i = 0; i < aus.size(); ++i) {
            const std::size_t end = i + 1 < aus.size() ? aus[i + 1].startCode : stream.size();
            Bytes unit;
            if (Call(c,
                     Bytes(stream.begin() + static_cast<std::ptrdiff_t>(aus[i].startCode),
                           stream.begin() + static_cast<std::ptrdiff_t>(end)),
                     i > 0, unit)) {
                units.push_back(unit);
            }
        }
        units.push_back(DrainAll(c));
        ASSERT_EQ(units.size(), packets) << name;
        for (std::size_t i = 0; i < units.size(); ++i) {
            std::size_t end = i + 1 < aus.size() ? aus[i + 1].startCode : stream.size();
            if (i + 1 < aus.size() && stream[end - 1] == 0) {
                --end;
            }
            EXPECT_EQ(units[i], Bytes(stream.begin() + static_cast<std::ptrdiff_t>(aus[i].startCode),
                                      stream.begin() + static_cast<std::ptrdiff_t>(end)))
                << name << " unit " << i;
        }
    }
}

}  // namespace
