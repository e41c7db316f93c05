// Which inputs the written file holds no track of, found by the kind of each track: what makes a run that
// left one out fail, naming it.
#include <gtest/gtest.h>

#include "host/summary_print.h"
#include "iso/byte_reader.h"

namespace {

constexpr std::uint32_t kVide = FourCC("vide"), kSoun = FourCC("soun");

// With 1000 ticks to the second, a `presented` of 1040 is 1.04 seconds.
TrackSummary Track(std::uint32_t handler, std::uint64_t presented) {
    TrackSummary t;
    t.handler = handler;
    t.movieTimescale = 1000;
    t.presented = presented;
    return t;
}

TEST(InputsWithoutTrack, NamesEachInputOfWhichNoTrackIsLeft) {
    // Matching goes by kind, not by position or count: in "video left out" one sound track remains
    // at index 0, yet it belongs to the second input, so "in0" is the one expected.
    const struct {
        const char* name;
        std::vector<bool> inputsVideo;      // in the inputs' order
        std::vector<std::uint32_t> tracks;  // handlers
        std::vector<std::string> missing;
    } cases[] = {
        {"both kept", {true, false}, {kVide, kSoun}, {}},
        {"audio first, both kept", {false, true}, {kSoun, kVide}, {}},
        {"video left out", {true, false}, {kSoun}, {"in0"}},
        {"audio left out", {true, false}, {kVide}, {"in1"}},
        {"neither kept", {true, false}, {}, {"in0", "in1"}},
        {"one input, none kept", {false}, {}, {"in0"}},
        {"one input kept", {true}, {kVide}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::unique_ptr<MuxInput>> inputs;
        for (std::size_t i = 0; i < c.inputsVideo.size(); ++i) {
            inputs.push_back(std::make_unique<MuxInput>());
            // These paths are what the result is compared with, and the vectors compare in order,
            // so the missing names have to come in the order of the inputs.
            inputs.back()->path = "in" + std::to_string(i);
            inputs.back()->video = c.inputsVideo[i];
        }
        FileSummary summary;
        for (std::uint32_t handler : c.tracks) summary.tracks.push_back(Track(handler, 1000));
        EXPECT_EQ(InputsWithoutTrack(summary, inputs), c.missing);
    }
}

TEST(InputsWithoutTrack, TheFilePlaysAsLongAsItsLongestTrack) {
    FileSummary summary;
    EXPECT_EQ(PlayedSeconds(summary), 0.0);
    // The longer track stands second, so taking the first (1.04) or the sum (3.54) would fail;
    // 2500 / 1000 gives 2.5.
    summary.tracks = {Track(kVide, 1040), Track(kSoun, 2500)};
    EXPECT_DOUBLE_EQ(PlayedSeconds(summary), 2.5);
}

}  // namespace
