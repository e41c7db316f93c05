// The start-code search (its SSE2 and word-at-a-time forms) and the converters built on it, against a
// byte-by-byte model of the same rules: zero runs, 3- and 4-byte codes, emulation prevention bytes, codes
// at the edges and at every offset within the blocks the search passes over, trailing zeros.
#include "analysis/start_code.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "analysis/avc_convert.h"
#include "analysis/hevc_convert.h"
#include "media/stream_state.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

std::size_t ModelStartCodeOne(const Bytes& d, std::size_t from) {
    for (std::size_t i = from; i + 2 < d.size(); ++i)
        if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1) return i + 2;
    return d.size();
}

struct Unit {
    std::size_t begin, end;
};

// H.264: a unit runs from the byte after its code to the next code (3- or 4-byte, found from the header
// byte on), less its trailing zeros but never less than its header.
std::vector<Unit> ModelAvcUnits(const Bytes& d) {
    auto codeAt = [&](std::size_t p) -> std::size_t {
        if (d.size() - p < 3 || d[p] != 0 || d[p + 1] != 0) return 0;
        if (d[p + 2] == 1) return 3;
        return d.size() - p >= 4 && d[p + 2] == 0 && d[p + 3] == 1 ? 4 : 0;
    };
    std::vector<Unit> units;
    for (std::size_t p = 0; p < d.size();) {
        const std::size_t code = codeAt(p);
        if (code == 0) {
            ++p;
            continue;
        }
        const std::size_t header = p + code;
        if (header >= d.size()) break;
        std::size_t end = header;
        while (end < d.size() && codeAt(end) == 0) ++end;
        std::size_t last = std::max(end, header + 1);
        while (last > header + 1 && d[last - 1] == 0) --last;
        units.push_back({header, last});
        p = end;
    }
    return units;
}

// HEVC: a unit runs to the next code that has a byte after it, the leading zero of a 4-byte code excluded.
std::vector<Unit> ModelHevcUnits(const Bytes& d) {
    auto next = [&](std::size_t from) -> std::size_t {
        for (std::size_t i = from; i + 3 < d.size(); ++i)
            if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1) return i > from && d[i - 1] == 0 ? i - 1 : i;
        return d.size();
    };
    std::vector<Unit> units;
    if (d.size() < 4) return units;
    for (std::size_t at = next(0); at < d.size();) {
        const std::size_t begin = at + (d[at + 2] == 1 ? 3 : 4);
        at = next(begin);
        units.push_back({begin, at});
    }
    return units;
}

Bytes LengthPrefixed(const Bytes& d, const std::vector<Unit>& units) {
    Bytes out;
    for (const Unit& u : units) {
        const auto n = static_cast<std::uint32_t>(u.end - u.begin);
        out.insert(out.end(), {static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
                               static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)});
        out.insert(out.end(), d.begin() + static_cast<long>(u.begin), d.begin() + static_cast<long>(u.end));
    }
    return out;
}

template <typename Convert>
Bytes Payload(Convert convert, StreamKind kind, const Bytes& in) {
    auto s = std::make_unique<StreamState>();
    s->kind = kind;
    SampleBuffer payload;
    std::uint32_t length = 0;
    convert(*s, in.data(), static_cast<std::uint32_t>(in.size()), payload, &length);
    return payload.get() != nullptr ? Bytes(payload.get(), payload.get() + length) : Bytes{};
}

// Inputs where the search rules part ways if they are wrong. Their unit headers, like every byte drawn
// by Sample below, are slice or unspecified types in both codecs, so each unit stays in the payload.
const Bytes kTricky[] = {
    {},
    {0, 0, 1},
    {0, 0, 1, 0x41},
    {0, 0, 0, 1, 0x41},
    {0, 0, 0, 0, 0, 0, 1, 0x41, 0x80, 0, 0},
    {0x41, 0, 0, 1},
    {0, 0, 1, 0, 0, 1, 0x41},
    {0, 0, 1, 0x41, 0, 0, 3, 1, 0, 0, 3, 0, 0, 1, 0x02},
    {0, 0, 1, 0x41, 0, 0, 0, 1, 0x02, 0, 0, 0, 0},
    {1, 1, 0, 0, 1, 1, 0, 0, 0, 1, 1, 0, 1, 0, 0, 1},
    {0, 0, 1, 0x02, 0x80, 0, 0, 2, 0, 0, 1},
    {0, 0, 1, 0x02, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0x03, 0},
};

// Bytes from a small alphabet, so that zero runs and codes of both lengths come often.
Bytes Sample(std::mt19937& rng) {
    static constexpr std::uint8_t kAlphabet[] = {0, 0, 0, 1, 2, 3, 0x41, 0x80};
    Bytes d(rng() % 96);
    for (auto& b : d) b = kAlphabet[rng() % sizeof kAlphabet];
    return d;
}

std::vector<Bytes> Inputs() {
    std::vector<Bytes> inputs(std::begin(kTricky), std::end(kTricky));
    std::mt19937 rng(16);
    for (int i = 0; i < 3000; ++i) inputs.push_back(Sample(rng));
    return inputs;
}

TEST(StartCodeSearch, AgreesWithTheByteModelFromEveryOffset) {
    for (const Bytes& d : Inputs())
        for (std::size_t from = 0; from <= d.size(); ++from)
            ASSERT_EQ(FindStartCodeOne(d.data(), from, d.size()), ModelStartCodeOne(d, from))
                << "from " << from << " of " << ::testing::PrintToString(d);
}

// Longer inputs than Sample's, so that the search passes over several blocks before and between codes: a
// code at every offset 0..129 in bytes that hold none (1s and single zeros, which the block test must not
// take for one), zero runs of every length before a 01, and random bytes rich in 00 and 01.
std::vector<Bytes> BlockInputs() {
    std::vector<Bytes> inputs = {{}, {0}, {0, 0}, {0, 1}, {0, 0, 1}, {1, 0, 0}, Bytes(200, 0), Bytes(200, 1)};
    for (std::size_t at = 0; at < 130; ++at) {
        for (std::uint8_t fill : {std::uint8_t{0x41}, std::uint8_t{1}}) {
            Bytes d(200, fill);
            for (std::size_t i = 1; i < d.size(); i += 2) d[i] = 0;  // 00 01 00 01 ... when the fill is 1
            d[at] = 0, d[at + 1] = 0, d[at + 2] = 1, d[at + 3] = 0x41;
            inputs.push_back(d);
            inputs.emplace_back(d.begin(), d.begin() + static_cast<long>(at + 3));  // the code ends the data
        }
        Bytes run(at, 0);
        run.insert(run.end(), {1, 0x41});
        inputs.push_back(run);
        Bytes zeros(at + 40, 0);
        zeros[at + 39] = 1;
        inputs.push_back(zeros);
    }
    std::mt19937 rng(1616);
    static constexpr std::uint8_t kBiased[] = {0, 0, 0, 1, 1, 0x41, 0x80, 0xFF};
    for (int i = 0; i < 600; ++i) {
        Bytes d(rng() % 320);
        // Mostly plain random bytes with a few codes, or bytes of the small alphabet throughout.
        const bool dense = rng() % 2 == 0;
        for (auto& b : d) b = dense ? kBiased[rng() % sizeof kBiased] : static_cast<std::uint8_t>(rng());
        for (std::size_t k = 0; !dense && d.size() > 3 && k < 3; ++k) {
            const std::size_t at = rng() % (d.size() - 2);
            d[at] = 0, d[at + 1] = 0, d[at + 2] = 1;
        }
        inputs.push_back(d);
    }
    return inputs;
}

using Skip = std::size_t (*)(const std::uint8_t*, std::size_t, std::size_t);

TEST(StartCodeSearch, EachFormFindsTheFirstCodeOfTheByteModelReadingOnlyItsBytes) {
    std::vector<std::pair<const char*, Skip>> forms = {{"words", SkipToStartCodeByWords}};
#if defined(__SSE2__)
    forms.emplace_back("sse2", SkipToStartCodeSse2);
#endif
    for (const Bytes& d : BlockInputs()) {
        if (d.size() < 3) {
            EXPECT_EQ(FindStartCodeOne(d.data(), 0, d.size()), d.size());
            continue;
        }
        // Exactly the input's bytes, so that a read past them is out of bounds for the sanitisers.
        const auto exact = std::make_unique<std::uint8_t[]>(d.size());
        std::copy(d.begin(), d.end(), exact.get());
        const std::size_t last = d.size() - 2;
        for (const auto& [name, skip] : forms)
            for (std::size_t from = 0; from <= last; ++from) {
                const std::size_t one = ModelStartCodeOne(d, from);
                ASSERT_EQ(skip(exact.get(), from, last), one < d.size() ? one - 2 : last)
                    << name << " from " << from << " of " << ::testing::PrintToString(d);
            }
    }
}

TEST(StartCodeSearch, ConvertersCutTheUnitsOfTheByteModel) {
    for (const Bytes& d : Inputs()) {
        // Below four bytes the H.264 converter keeps nothing.
        const Bytes avc = d.size() < 4 ? Bytes{} : LengthPrefixed(d, ModelAvcUnits(d));
        ASSERT_EQ(Payload(ConvertAvcSample, StreamKind::kH264, d), avc) << ::testing::PrintToString(d);
        ASSERT_EQ(Payload(ConvertHevcSample, StreamKind::kHevc, d), LengthPrefixed(d, ModelHevcUnits(d)))
            << ::testing::PrintToString(d);
    }
}

}  // namespace
