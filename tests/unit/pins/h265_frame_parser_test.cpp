#include "pins/h265_frame_parser.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// An upstream sample: bytes, optional times and the answers of the three flag queries.
class FakeSample final : public IMediaSample {
  public:
    // A negative start makes a sample without times; a negative stop makes one that has a start
    // but no stop.
    FakeSample(Bytes data, REFERENCE_TIME start, REFERENCE_TIME stop, HRESULT sync = S_OK)
        : data_(std::move(data)), start_(start), stop_(stop), sync_(sync) {}

    STDMETHODIMP QueryInterface(REFIID, void**) override { return E_NOTIMPL; }
    // The fakes are local variables of the tests, so the count is a constant and releasing one
    // does not destroy it.
    STDMETHODIMP_(ULONG) AddRef() override { return 1; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP GetPointer(BYTE** p) override {
        *p = data_.data();
        return S_OK;
    }
    STDMETHODIMP_(LONG) GetSize() override { return static_cast<LONG>(data_.size()); }
    STDMETHODIMP GetTime(REFERENCE_TIME* s, REFERENCE_TIME* e) override {
        if (start_ < 0) {
            return VFW_E_SAMPLE_TIME_NOT_SET;
        }
        *s = start_;
        // VFW_S_NO_STOP_TIME is a success code, so SUCCEEDED alone cannot tell this case apart.
        // The stop is still filled in, as start + 1.
        if (stop_ < 0) {
            *e = start_ + 1;
            return VFW_S_NO_STOP_TIME;
        }
        *e = stop_;
        return S_OK;
    }
    STDMETHODIMP SetTime(REFERENCE_TIME*, REFERENCE_TIME*) override { return E_NOTIMPL; }
    STDMETHODIMP IsSyncPoint() override { return sync_; }
    STDMETHODIMP SetSyncPoint(BOOL) override { return E_NOTIMPL; }
    STDMETHODIMP IsPreroll() override { return S_FALSE; }
    STDMETHODIMP SetPreroll(BOOL) override { return E_NOTIMPL; }
    STDMETHODIMP_(LONG) GetActualDataLength() override { return static_cast<LONG>(data_.size()); }
    STDMETHODIMP SetActualDataLength(LONG) override { return E_NOTIMPL; }
    STDMETHODIMP GetMediaType(AM_MEDIA_TYPE**) override { return E_NOTIMPL; }
    STDMETHODIMP SetMediaType(AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    STDMETHODIMP IsDiscontinuity() override { return E_FAIL; }  // a failure counts as set
    STDMETHODIMP SetDiscontinuity(BOOL) override { return E_NOTIMPL; }
    STDMETHODIMP GetMediaTime(LONGLONG*, LONGLONG*) override { return VFW_E_MEDIA_TIME_NOT_SET; }
    STDMETHODIMP SetMediaTime(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }

  private:
    Bytes data_;
    REFERENCE_TIME start_;
    REFERENCE_TIME stop_;
    HRESULT sync_;
};

// Holds one answer by value, so that a test can compare it after later calls to the parser. The
// results start as E_FAIL, so a query that was not made cannot pass for S_OK.
struct Out {
    bool present = false;
    Bytes data;
    HRESULT timeResult = E_FAIL;
    REFERENCE_TIME start = 0;
    REFERENCE_TIME stop = 0;
    HRESULT sync = E_FAIL;
    HRESULT discontinuity = E_FAIL;
};

// S_OK is expected even when no unit comes back: a null output means that the parser is still
// gathering, and the result then has present set to false.
Out Parse(CH265FrameParser& p, IMediaSample* in) {
    IMediaSample* out = nullptr;
    EXPECT_EQ(p.ParseSample(in, &out), S_OK);
    Out o;
    if (out == nullptr) {
        return o;
    }
    o.present = true;
    BYTE* data = nullptr;
    // When the sample has no buffer to hand out, data stays empty and nothing is read through the
    // null pointer.
    if (SUCCEEDED(out->GetPointer(&data))) {
        o.data.assign(data, data + out->GetActualDataLength());
    }
    o.timeResult = out->GetTime(&o.start, &o.stop);
    o.sync = out->IsSyncPoint();
    o.discontinuity = out->IsDiscontinuity();
    return o;
}

// Puts the 4-byte start code 00 00 00 01 before each NAL and copies the NAL bytes unchanged,
// without inserting emulation prevention bytes. Test data must therefore not contain a start code
// of its own.
Bytes AnnexB(std::initializer_list<Bytes> nals) {
    Bytes out;
    for (const Bytes& n : nals) {
        out.insert(out.end(), {0, 0, 0, 1});
        out.insert(out.end(), n.begin(), n.end());
    }
    return out;
}

// The NAL type is bits 1 to 6 of the first byte: 0x40 gives 32 (VPS), 0x42 gives 33 (SPS), 0x44
// gives 34 (PPS) and 0x26 gives 19, an IDR slice. The top bit of 0xAF marks the first slice of a
// picture. The unit is 29 bytes long, three times 7 plus 8.
const Bytes kAu0 =
    AnnexB({{0x40, 0x01, 0x0C}, {0x42, 0x01, 0x01}, {0x44, 0x01, 0xC1}, {0x26, 0x01, 0xAF, 0x11}});
// 0x02 gives type 1, a trailing picture's slice, and the top bit of 0xD0 marks it as the first
// slice, so these 8 bytes begin a new access unit by themselves.
const Bytes kAu1 = AnnexB({{0x02, 0x01, 0xD0, 0x22}});
const Bytes kAu2 = AnnexB({{0x02, 0x01, 0xD0, 0x33}});
// 0x4E gives type 39, a prefix SEI. After the two header bytes come payload type 1 (picture
// timing) and size 1; the upper four bits of 0x10 are picture structure 1, a top field.
const Bytes kPicTimingTopField = AnnexB({{0x4E, 0x01, 0x01, 0x01, 0x10}});

// The parser cuts a unit directly before 00 00 01 and drops the extra zero of a 4-byte start code,
// so that zero belongs to neither neighbour. Each unit after a cut therefore begins one byte later
// than AnnexB wrote it. The input must not be empty.
Bytes Tail(const Bytes& au) {
    return Bytes(au.begin() + 1, au.end());
}  // from 00 00 01 on

TEST(CH265FrameParser, EachCallReturnsThePreviousAccessUnitWithItsTimes) {
    auto p = std::make_unique<CH265FrameParser>();
    FakeSample s0(kAu0, 0, 400000, S_OK);
    FakeSample s1(kAu1, 400000, 800000, S_FALSE);
    FakeSample s2(kAu2, 800000, 1200000, S_FALSE);
    // Nothing can be returned yet, because no later unit has begun.
    EXPECT_FALSE(Parse(*p, &s0).present);
    const Out o1 = Parse(*p, &s1);
    ASSERT_TRUE(o1.present);
    EXPECT_EQ(o1.data, kAu0);
    EXPECT_EQ(o1.timeResult, S_OK);
    EXPECT_EQ(o1.start, 0);
    EXPECT_EQ(o1.stop, 400000);
    EXPECT_EQ(o1.sync, S_OK);
    EXPECT_EQ(o1.discontinuity, S_OK);  // the input's failure answer counts as set
    const Out o2 = Parse(*p, &s2);
    ASSERT_TRUE(o2.present);
    EXPECT_EQ(o2.data, Tail(kAu1));
    EXPECT_EQ(o2.start, 400000);
    EXPECT_EQ(o2.sync, S_FALSE);
    const Out last = Parse(*p, nullptr);
    ASSERT_TRUE(last.present);
    EXPECT_EQ(last.data, Tail(kAu2));
    EXPECT_EQ(last.start, 800000);
    EXPECT_EQ(last.stop, 1200000);
    // A second drain still hands out a sample, but one without bytes, so callers have to look at
    // the length and not just at the pointer.
    const Out again = Parse(*p, nullptr);
    ASSERT_TRUE(again.present);
    EXPECT_TRUE(again.data.empty());
}

TEST(CH265FrameParser, SamplesWithoutTimesMergeIntoTheLastTimedUnit) {
    auto p = std::make_unique<CH265FrameParser>();
    FakeSample s0(kAu0, 1000, 2000);
    FakeSample untimed(kAu1, -1, -1);
    FakeSample s2(kAu2, 3000, 4000);
    Parse(*p, &s0);
    // The bytes of this sample start a new picture, but without a time of its own it does not end
    // the pending unit.
    EXPECT_FALSE(Parse(*p, &untimed).present);
    const Out o = Parse(*p, &s2);
    ASSERT_TRUE(o.present);
    // The 29 and 8 bytes are joined whole. No cut is made between them, so the leading zero of the
    // second start code stays in.
    Bytes both = kAu0;
    both.insert(both.end(), kAu1.begin(), kAu1.end());
    EXPECT_EQ(o.data, both);
    EXPECT_EQ(o.start, 1000);
}

TEST(CH265FrameParser, MissingStopTimeReportsStartPlusOne) {
    auto p = std::make_unique<CH265FrameParser>();
    FakeSample s0(kAu0, 5000, -1);
    // Needed to push the first unit out; its own time does not show in the result, which is 5000
    // and 5000 + 1.
    FakeSample s1(kAu1, 6000, -1);
    Parse(*p, &s0);
    const Out o = Parse(*p, &s1);
    ASSERT_TRUE(o.present);
    EXPECT_EQ(o.timeResult, VFW_S_NO_STOP_TIME);
    EXPECT_EQ(o.start, 5000);
    EXPECT_EQ(o.stop, 5001);
}

// A field picture is an access unit like a frame: the unit comes out with the times of the input it
// came with, not those of the next field, which would put every field a field late and the first ahead
// of the stream's start.
TEST(CH265FrameParser, FieldPicturesKeepTheirOwnTimes) {
    auto p = std::make_unique<CH265FrameParser>();
    Bytes first = kPicTimingTopField;
    first.insert(first.end(), kAu0.begin(), kAu0.end());
    FakeSample s0(first, 0, 200000);
    FakeSample s1(kAu1, 200000, 400000);
    Parse(*p, &s0);
    const Out o = Parse(*p, &s1);
    ASSERT_TRUE(o.present);
    EXPECT_EQ(o.data, first);
    EXPECT_EQ(o.start, 0);
    EXPECT_EQ(o.stop, 200000);
    const Out last = Parse(*p, nullptr);
    ASSERT_TRUE(last.present);
    EXPECT_EQ(last.data, Bytes(kAu1.begin() + 1, kAu1.end()));  // its first zero ended the unit before
    EXPECT_EQ(last.start, 200000);
}

TEST(CH265FrameParser, NullOutputPointer) {
    auto p = std::make_unique<CH265FrameParser>();
    FakeSample s0(kAu0, 0, 1);
    EXPECT_EQ(p->ParseSample(&s0, nullptr), E_POINTER);
}

TEST(CParserMediaSample, SlotBehaviour) {
    CParserMediaSample s;
    BYTE* data = nullptr;
    REFERENCE_TIME a = 0;
    REFERENCE_TIME b = 0;
    void* iface = &s;
    EXPECT_EQ(s.QueryInterface(IID_IUnknown, &iface), E_NOTIMPL);
    EXPECT_EQ(s.AddRef(), 1u);
    // The count reaching zero does not destroy the sample: it is a local variable and is used
    // through the rest of the test.
    EXPECT_EQ(s.Release(), 0u);
    EXPECT_EQ(s.GetPointer(nullptr), E_POINTER);
    EXPECT_EQ(s.GetPointer(&data), E_FAIL);
    EXPECT_EQ(s.GetSize(), 0);
    // The pointer check comes before the check for a stored time, so a null argument gives
    // E_POINTER even while no time is set.
    EXPECT_EQ(s.GetTime(nullptr, &b), E_POINTER);
    EXPECT_EQ(s.GetTime(&a, &b), VFW_E_SAMPLE_TIME_NOT_SET);
    EXPECT_EQ(s.GetMediaTime(&a, &b), VFW_E_MEDIA_TIME_NOT_SET);
    EXPECT_EQ(s.SetTime(nullptr, &b), E_POINTER);
    REFERENCE_TIME start = 10;
    REFERENCE_TIME stop = 20;
    EXPECT_EQ(s.SetTime(&start, &stop), S_OK);
    EXPECT_EQ(s.GetTime(&a, &b), S_OK);
    EXPECT_EQ(a, 10);
    EXPECT_EQ(b, 20);
    EXPECT_EQ(s.SetMediaTime(&start, &stop), S_OK);
    EXPECT_EQ(s.GetMediaTime(&a, &b), S_OK);
    // The flag starts off, so the S_OK below can only come from the setter.
    EXPECT_EQ(s.IsSyncPoint(), S_FALSE);
    s.SetSyncPoint(TRUE);
    EXPECT_EQ(s.IsSyncPoint(), S_OK);
    s.SetPreroll(TRUE);
    EXPECT_EQ(s.IsPreroll(), S_OK);
    s.SetDiscontinuity(TRUE);
    EXPECT_EQ(s.IsDiscontinuity(), S_OK);
    EXPECT_EQ(s.GetMediaType(nullptr), E_NOTIMPL);
    EXPECT_EQ(s.SetMediaType(nullptr), E_NOTIMPL);
    EXPECT_EQ(s.SetActualDataLength(0), S_OK);
    EXPECT_EQ(s.SetActualDataLength(1), E_INVALIDARG);  // beyond the (empty) buffer
    EXPECT_EQ(s.SetActualDataLength(-1), E_INVALIDARG);
}

// The buffer size is rounded up to whole steps, while the return value is the size that was asked
// for: step + 1 is granted as step + 1 but held in 2 * step bytes. A request for 0 allocates
// nothing, and one above the limit is granted 0 bytes.
TEST(CFrameParser, EnsureCapacityGrowsInStepsUpToTheLimit) {
    struct Case {
        std::uint32_t n;
        std::uint32_t granted;
        LONG size;
    };
    const std::uint32_t step = HevcFrameCutter::kGrowStep;
    const std::vector<Case> cases = {
        {0, 0, 0},
        {1, 1, static_cast<LONG>(step)},
        {step, step, static_cast<LONG>(step)},
        {step + 1, step + 1, static_cast<LONG>(2 * step)},
        {HevcFrameCutter::kMaxCapacity, HevcFrameCutter::kMaxCapacity,
         static_cast<LONG>(HevcFrameCutter::kMaxCapacity)},
        {HevcFrameCutter::kMaxCapacity + 1, 0, 0},  // no buffer above 32 MiB: the room there is, none
    };
    for (const Case& c : cases) {
        // A new sample for each case, so that a buffer from the case before cannot satisfy the
        // request.
        CParserMediaSample s;
        EXPECT_EQ(CFrameParser::EnsureCapacity(s, c.n), c.granted) << c.n;
        EXPECT_EQ(s.GetSize(), c.size) << c.n;
    }
}

// S_FALSE alone clears a flag. A SUCCEEDED test would get S_FALSE wrong, since that is a success
// code, and a comparison with S_OK would lose the E_FAIL case.
TEST(CFrameParser, CapturedFlagsAreSetUnlessTheInputSaysSFalse) {
    const std::vector<std::pair<HRESULT, HRESULT>> cases = {{S_OK, S_OK}, {S_FALSE, S_FALSE}, {E_FAIL, S_OK}};
    for (const auto& [answer, expected] : cases) {
        FakeSample in({}, 7, 8, answer);
        CParserMediaSample target;
        CFrameParser::CaptureSampleProperties(target, &in);
        EXPECT_EQ(target.IsSyncPoint(), expected);
        // The fake answers S_FALSE for preroll and E_FAIL for discontinuity whatever the case, so
        // these two results stay the same while the sync flag varies.
        EXPECT_EQ(target.IsPreroll(), S_FALSE);
        EXPECT_EQ(target.IsDiscontinuity(), S_OK);
        REFERENCE_TIME a = 0;
        REFERENCE_TIME b = 0;
        EXPECT_EQ(target.GetTime(&a, &b), S_OK);
        EXPECT_EQ(a, 7);
    }
}

// --- a real stream cut at random points ---

Bytes ReadFixture(const std::string& name) {
    // A bare name is looked up in the hevc folder; a name with a slash is taken from the fixture
    // root.
    const std::string path = name.find('/') == std::string::npos ? "/hevc/" + name : "/" + name;
    // Binary mode keeps Windows from translating line ends inside the stream. A file that cannot
    // be opened gives an empty result, which the callers check.
    std::ifstream in(std::string(QVM_FIXTURES) + path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Access-unit starts (the 00 00 01 of their first NAL), found without the parser: every AUD, parameter
// set, prefix SEI or first slice of a picture that follows a picture's slice; and how many bytes from
// there the parser needs before it can classify the NAL.
std::vector<std::pair<std::size_t, std::size_t>> AccessUnits(const Bytes& s) {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    bool pictureSeen = false;
    // The loop reads up to s[i + 5], the first byte after the two-byte NAL header, so a start code
    // in the last five bytes is not examined.
    for (std::size_t i = 0; i + 5 < s.size(); ++i) {
        if (s[i] != 0 || s[i + 1] != 0 || s[i + 2] != 1) {
            continue;
        }
        const std::uint32_t t = (s[i + 3] >> 1) & 63;
        // Types 0 to 9 and 16 to 21 are coded slices. Their first bit after the header tells
        // whether the slice begins a picture.
        const bool slice = t <= 9 || (t >= 16 && t <= 21);
        const bool first = slice && (s[i + 5] & 0x80) != 0;
        // Requiring a picture since the last boundary keeps parameter sets and the slice they
        // precede in one unit. For kAu0 followed by kAu1 the result is {0, 5} and {30, 36}: the
        // VPS opens the first unit, SPS, PPS and IDR slice open none, and the next first slice
        // does.
        if (out.empty() || (((slice && first) || (t >= 32 && t <= 35) || t == 39) && pictureSeen)) {
            // The first unit starts at 0, so it keeps the zero before its start code. A slice
            // needs 6 bytes to be classified, namely start code, header and the byte with the
            // first-slice bit; other types need 4, up to the byte that holds the type.
            out.push_back({out.empty() ? 0 : i, i + (slice ? 6 : 4)});
            pictureSeen = false;
        }
        pictureSeen = pictureSeen || first;
        // Together with the loop's own increment this steps over the three bytes of the start
        // code.
        i += 2;
    }
    return out;
}

TEST(CH265FrameParser, RealStreamAtRandomChunkBoundariesKeepsUnitsAndTimes) {
    for (const char* name : {"main_vui_timing.265", "main10_hrd_sublayers.265", "fields_tff.265"}) {
        const Bytes stream = ReadFixture(name);
        ASSERT_FALSE(stream.empty()) << name;
        const auto aus = AccessUnits(stream);
        for (std::uint32_t seed : {3u, 11u, 2024u, 65537u}) {
            std::mt19937 rng(seed);
            std::uniform_int_distribution<std::size_t> size(1, 600);
            auto p = std::make_unique<CH265FrameParser>();
            std::size_t begin = 0;
            std::size_t next = 1;       // next access unit the parser has not classified yet
            std::size_t unitStart = 0;  // start of the pending unit
            REFERENCE_TIME lastTime = -1;
            bool returnedLast = false;
            for (int k = 0; begin < stream.size(); ++k) {
                const std::size_t end = std::min(stream.size(), begin + size(rng));
                const REFERENCE_TIME t = 400000LL * k;
                FakeSample in(Bytes(stream.begin() + static_cast<std::ptrdiff_t>(begin),
                                    stream.begin() + static_cast<std::ptrdiff_t>(end)),
                              t, t + 400000);
                // Expected: the first unclassified boundary complete in this chunk ends the unit when
                // its bytes were not all there before this chunk.
                std::size_t expectedEnd = 0;
                while (next < aus.size() && aus[next].second <= end) {
                    const bool returnable = k > 0 && aus[next].second > begin;
                    ++next;
                    if (returnable) {
                        expectedEnd = aus[next - 1].first;
                        break;
                    }
                }
                const Out o = Parse(*p, &in);
                ASSERT_EQ(o.present, expectedEnd != 0) << name << " seed " << seed << " call " << k;
                if (o.present) {
                    const std::size_t cut = stream[expectedEnd - 1] == 0 ? expectedEnd - 1 : expectedEnd;
                    EXPECT_EQ(o.data, Bytes(stream.begin() + static_cast<std::ptrdiff_t>(unitStart),
                                            stream.begin() + static_cast<std::ptrdiff_t>(cut)))
                        << name << " seed " << seed << " call " << k;
                    // The previous chunk's times, field pictures as frames.
                    EXPECT_EQ(o.start, lastTime)
                        << name << " seed " << seed << " call " << k;
                    unitStart = expectedEnd;
                }
                returnedLast = o.present;
                lastTime = t;
                begin = end;
            }
            const Out last = Parse(*p, nullptr);
            ASSERT_TRUE(last.present);
            EXPECT_EQ(last.data,
                      Bytes(stream.begin() + static_cast<std::ptrdiff_t>(unitStart), stream.end()));
            // The drain carries the times the last return left behind: the last chunk's when that call
            // returned a unit, else the one before it.
            EXPECT_EQ(last.start, returnedLast ? lastTime : lastTime - 400000)
                << name << seed;
        }
    }
}

// Chunk ends for a stream whose chunks each carry the time of the latest access unit whose
// classifying bytes they complete, so that every chunk completes at most one of them.
using ChunkEnds = std::vector<std::size_t>;

// Every chunk ends `offset` bytes after the next unit's 00 00 01 begins (-2 and -1: within it), or,
// with kLastPending, one byte before that unit's first NAL can be classified.
constexpr std::ptrdiff_t kLastPending = 100;
ChunkEnds EndsAfterStartCodes(const Bytes& s, const std::vector<std::pair<std::size_t, std::size_t>>& aus,
                              std::ptrdiff_t offset) {
    ChunkEnds ends;
    for (std::size_t i = 1; i < aus.size(); ++i) {
        // The offset counts from the end of the three start code bytes. For a slice unit at {30,
        // 36}, offset -2 ends the chunk at 31, -1 at 32, 0 at 33 and kLastPending at 35, one byte
        // short of classification. The loop begins at 1 because the first unit has no chunk before
        // it.
        ends.push_back(offset == kLastPending ? aus[i].second - 1
                                              : static_cast<std::size_t>(
                                                    static_cast<std::ptrdiff_t>(aus[i].first) + 3 + offset));
    }
    ends.push_back(s.size());
    return ends;
}

// Random chunk sizes of 1 to maxChunk bytes, each chunk ending before the classifying bytes of a
// second unit are complete.
ChunkEnds RandomEnds(const Bytes& s, const std::vector<std::pair<std::size_t, std::size_t>>& aus,
                     std::uint32_t seed, std::size_t maxChunk) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<std::size_t> size(1, maxChunk);
    ChunkEnds ends;
    std::size_t pos = 0;
    std::size_t next = 1;
    while (pos < s.size()) {
        // Moves next to the first unit that cannot be classified from the bytes already handed
        // out.
        while (next < aus.size() && aus[next].second <= pos) {
            ++next;
        }
        // The first chunk carries the first unit's time and so completes no other.
        const std::size_t limit = pos == 0 ? 1 : next + 1;
        std::size_t end = std::min(s.size(), pos + size(rng));
        if (limit < aus.size()) {
            // Stops one byte before unit `limit` could be classified. The chunk still gains at
            // least one byte, because pos lies below the classifying end of an earlier or the same
            // unit, and those ends increase.
            end = std::min(end, aus[limit].second - 1);
        }
        ends.push_back(end);
        pos = end;
    }
    return ends;
}

// Feeds the chunks with their units' times; the parser must hand back exactly the stream's access
// units, each with the time of its own chunks.
void ExpectExactUnits(const std::string& label, const Bytes& s,
                      const std::vector<std::pair<std::size_t, std::size_t>>& aus, const ChunkEnds& ends) {
    constexpr REFERENCE_TIME kFrame = 400000;
    auto p = std::make_unique<CH265FrameParser>();
    std::vector<Out> outs;
    std::size_t begin = 0;
    std::size_t unit = 0;  // the latest unit whose classifying bytes have arrived
    for (std::size_t end : ends) {
        // Chunks must be non-empty and in ascending order, or the iterator ranges below would be
        // invalid.
        ASSERT_GT(end, begin) << label;
        // A chunk that completes a unit's classifying bytes takes that unit's time, even if it
        // opens with bytes of the unit before. With units at {0, 5} and {30, 36}, a chunk ending
        // at 33 has time 0 and the one after it 400000.
        while (unit + 1 < aus.size() && aus[unit + 1].second <= end) {
            ++unit;
        }
        const REFERENCE_TIME t = kFrame * static_cast<REFERENCE_TIME>(unit);
        FakeSample in(Bytes(s.begin() + static_cast<std::ptrdiff_t>(begin),
                            s.begin() + static_cast<std::ptrdiff_t>(end)),
                      t, t + kFrame);
        Out o = Parse(*p, &in);
        if (o.present) {
            outs.push_back(std::move(o));
        }
        begin = end;
    }
    // The last unit has no successor to push it out, so the drain has to deliver it.
    outs.push_back(Parse(*p, nullptr));
    // Must hold before outs is indexed by unit number; a merged or split unit is caught here.
    ASSERT_EQ(outs.size(), aus.size()) << label;
    for (std::size_t i = 0; i < aus.size(); ++i) {
        std::size_t end = i + 1 < aus.size() ? aus[i + 1].first : s.size();
        if (i + 1 < aus.size() && s[end - 1] == 0) {
            --end;  // the first zero of a 4-byte start code
        }
        EXPECT_EQ(outs[i].data, Bytes(s.begin() + static_cast<std::ptrdiff_t>(aus[i].first),
                                      s.begin() + static_cast<std::ptrdiff_t>(end)))
            << label << " unit " << i;
        EXPECT_EQ(outs[i].start, kFrame * static_cast<REFERENCE_TIME>(i)) << label << " unit " << i;
    }
}

// The streams with one picture per time stamp, and their pictures as ffprobe counts them.
struct FrameTimedStream {
    // The field-timed fixture is left out of this table, because its units take the time of the
    // chunk that completes them and ExpectExactUnits expects the earlier one.
    const char* name;
    std::size_t pictures;
};
const FrameTimedStream kFrameTimedStreams[] = {
    {"main_vui_timing.265", 10},   {"main_no_vui_timing.265", 10}, {"main10_hrd_sublayers.265", 8},
    {"main422_10_scaling.265", 6}, {"main_vps_timing.265", 10},    {"streams/hevc_main_bframes.265", 50},
};

TEST(CH265FrameParser, RealStreamsChunkedAtEveryStartCodeKeepUnitsAndTimes) {
    for (const auto& [name, pictures] : kFrameTimedStreams) {
        const Bytes stream = ReadFixture(name);
        ASSERT_FALSE(stream.empty()) << name;
        const auto aus = AccessUnits(stream);
        // Checks the scan itself against an outside count. Otherwise a boundary missed by both
        // AccessUnits and the parser would go unnoticed.
        ASSERT_EQ(aus.size(), pictures) << name;
        for (std::ptrdiff_t offset :
             {std::ptrdiff_t{-2}, std::ptrdiff_t{-1}, std::ptrdiff_t{0}, kLastPending}) {
            ExpectExactUnits(std::string(name) + " offset " + std::to_string(offset), stream, aus,
                             EndsAfterStartCodes(stream, aus, offset));
        }
    }
}

TEST(CH265FrameParser, RealStreamsAtRandomChunkSizesKeepUnitsAndTimes) {
    for (const auto& [name, pictures] : kFrameTimedStreams) {
        const Bytes stream = ReadFixture(name);
        ASSERT_FALSE(stream.empty()) << name;
        const auto aus = AccessUnits(stream);
        ASSERT_EQ(aus.size(), pictures) << name;
        for (std::uint32_t seed : {5u, 77u, 31337u}) {
            // With at most 6 bytes per chunk, start codes and NAL headers are split across calls;
            // 100000 lets a chunk run up to the cap that RandomEnds sets.
            for (std::size_t maxChunk : {std::size_t{6}, std::size_t{300}, std::size_t{100000}}) {
                ExpectExactUnits(
                    std::string(name) + " seed " + std::to_string(seed) + " max " + std::to_string(maxChunk),
                    stream, aus, RandomEnds(stream, aus, seed, maxChunk));
            }
        }
    }
}

}  // namespace
