// qvm4mux dump as a user meets it: the decoded header boxes of a written file, whole tables on request,
// JSON that a JSON reader takes, a clear refusal of what is not a box file, a note wherever the walk
// stops early, and memory that does not grow with the number of boxes.
#include <gtest/gtest.h>

#include <sstream>

#include "dump/dump_output.h"
#include "support/box_builder.h"
#include "support/qvm4mux_cli.h"

namespace {

namespace fs = std::filesystem;

class BoxDumpCli : public Qvm4muxTest {
  protected:
    std::string WriteBoxes(const std::string& name, const Bytes& bytes) {
        return Write(name, std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }
    // A PSP file (it has edit lists) with a rotated video track and a title.
    void Mux() {
        ASSERT_EQ(Qvm4mux("-q --type psp --rotation 90 --tag title=Überfahrt -o " + out_ + " " +
                          Stream("h264_high_bframes.264") + " " + Stream("aac_lc_48k.aac"))
                      .status,
                  0);
    }
};

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST_F(BoxDumpCli, DecodesTheHeaderBoxes) {
    Mux();
    const Outcome o = Qvm4mux("dump " + out_, false);
    ASSERT_EQ(o.status, 0) << o.output;
    for (const char* part :
         {"[ftyp] size=28 major_brand=\"MSNV\" minor_version=16786688 compatible_brands=\"MSNV isom mp42\"",
          "[mvhd] size=108 version=0 flags=\"0x000000\"", "timescale=90000", "next_track_id=3",
          "[tkhd] size=92 version=0 flags=\"0x000007\"", "track_id=1",
          "matrix=[0,1,0,-1,0,0,0,0,1] rotation=90 width=160 height=120",
          "matrix=[1,0,0,0,1,0,0,0,1] rotation=0", "language=\"eng\"",
          "[elst] size=28 version=0 flags=\"0x000000\" entry_count=1",
          "entries: 1 (segment_duration media_time media_rate)", "handler_type=\"vide\" name=\"",
          "handler_type=\"soun\"", "[avcC]", "sps=[\"67", "[esds]", "object_type=64", "[©nam] size=34\n",
          "[data] size=26 value_type=1 value=\"Überfahrt\"\n"})
        EXPECT_NE(o.output.find(part), std::string::npos) << part << "\n" << o.output;
    // The movie header's offset and size account for the file's end.
    std::istringstream lines(o.output);
    std::uint64_t last = 0;
    for (std::string line; std::getline(lines, line);) {
        unsigned long long offset = 0, size = 0;
        if (std::sscanf(line.c_str(), " %llu [%*4c] size=%llu", &offset, &size) == 2 && line[11] == '[')
            last = offset + size;
    }
    EXPECT_EQ(last, fs::file_size(out_));
}

TEST_F(BoxDumpCli, FullListsEveryTableEntry) {
    Mux();
    // The video track's stsz holds 50 sizes, the audio track's 95.
    const Outcome shortForm = Qvm4mux("dump " + out_, false), full = Qvm4mux("dump --full " + out_, false);
    ASSERT_EQ(shortForm.status, 0);
    ASSERT_EQ(full.status, 0);
    EXPECT_NE(shortForm.output.find("... 44 more entries (--full lists them)"), std::string::npos);
    EXPECT_NE(shortForm.output.find("... 89 more entries (--full lists them)"), std::string::npos);
    EXPECT_EQ(shortForm.output.find("#7 "), std::string::npos);
    EXPECT_EQ(full.output.find("more entries"), std::string::npos);
    EXPECT_EQ(Count(full.output, " #50 "), 2u);  // the video stsz and the audio stsz
    EXPECT_EQ(Count(full.output, " #95 "), 1u);
}

TEST_F(BoxDumpCli, JsonIsOneDocument) {
    Mux();
    const Outcome o = Qvm4mux("dump --json --full " + out_ + " > " + Path("tree.json"), false);
    ASSERT_EQ(o.status, 0) << o.output;
    // The video track's header, its language and the number of stsz rows, read by Python's JSON reader.
    const std::string fields = RunCommand(
        "python3 -c \"import json,sys\n"
        "d=json.load(open(sys.argv[1]))\n"
        "def walk(b):\n"
        "  yield b\n"
        "  for c in b.get('children', []): yield from walk(c)\n"
        "boxes=[x for b in d['boxes'] for x in walk(b)]\n"
        "tk=[b for b in boxes if b.get('type')=='tkhd'][0]['fields']\n"
        "md=[b for b in boxes if b.get('type')=='mdhd'][0]['fields']\n"
        "sz=[b for b in boxes if b.get('type')=='stsz'][0]['entries']\n"
        "print(tk['rotation'], tk['matrix'][:2], tk['width'], md['language'], len(sz['rows']), "
        "sz['cut'])\" " +
        Path("tree.json"));
    EXPECT_EQ(fields, "90 [0, 1] 160 eng 50 False\n");
}

// Nothing is printed on standard output for a file that does not start with a box; one line on standard
// error says why, and the status is 1.
TEST_F(BoxDumpCli, RefusesWhatIsNotABoxFile) {
    const struct {
        const char* name;
        Bytes bytes;
        const char* why;
    } cases[] = {
        {"empty", Bytes{}, "not a box file (empty)"},
        {"shorter than a header", Bytes{0, 0, 0, 8, 'f'}, "not a box file"},
        {"text", Bytes().str("this is not a media file, only words\n"),
         "not a box file (no box at its start)"},
        {"first box beyond the file", Box("ftyp", Bytes().str("isom"), 4000), "not a box file"},
        {"first box smaller than its header", Box("ftyp", Bytes().zeros(8), 4), "not a box file"},
        {"unprintable type", Box(std::string("\x01\x02\x03\x04", 4), Bytes().zeros(8)), "not a box file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = WriteBoxes("case.bin", c.bytes);
        for (const char* form : {"", "--json "}) {
            const Outcome out = Qvm4mux("dump " + std::string(form) + path + " 2>/dev/null", false);
            const Outcome err = Qvm4mux("dump " + std::string(form) + path + " 2>&1 >/dev/null", false);
            EXPECT_EQ(out.status, 1);
            EXPECT_EQ(out.output, "");
            EXPECT_EQ(err.output.rfind("qvm4mux: " + path + ": " + c.why, 0), 0u) << err.output;
            EXPECT_EQ(Count(err.output, "\n"), 1u) << err.output;
        }
    }
    // Only a regular file can be read by offset; a FIFO without a writer must not hold the program.
    ASSERT_EQ(RunCommand("mkfifo " + Path("fifo")), "");
    for (const auto& [path, why] :
         {std::pair{dir_.string(), "is a directory"}, std::pair{Path("fifo"), "is not a regular file"}}) {
        const Outcome o = Qvm4mux("dump " + path);
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.output, "qvm4mux: " + path + ": " + why + "; dump reads regular files\n");
    }
    const Outcome missing = Qvm4mux("dump " + Path("missing.mp4"));
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.output, "qvm4mux: " + Path("missing.mp4") + ": cannot open: no such file\n");
    EXPECT_EQ(Qvm4mux("dump").status, 2);
    EXPECT_EQ(Qvm4mux("dump --frobnicate " + Path("missing.mp4")).status, 2);
}

// Where the walk stops short of the bytes, a note at that place says so, in both forms.
TEST_F(BoxDumpCli, NotesWhereTheWalkStops) {
    Bytes deep = Box("free", Bytes());
    for (int i = 0; i < 40; ++i) deep = Box("trak", deep);
    const Bytes countBeyond = Box("moov", FullBox("stts", 0, 0, Bytes().u32(1000000).u32(1).u32(2)));
    const Bytes childBeyond = Box("moov", Concat({Box("trak", Bytes()), Box("mdia", Bytes(), 100)}));
    const Bytes trailing = Concat({Box("ftyp", Bytes().str("isom").u32(0)), Bytes{1, 2, 3}});
    const struct {
        const char* name;
        Bytes bytes;
        const char* note;
    } cases[] = {
        {"nesting", deep, "nesting deeper than 32 levels is not shown"},
        {"count beyond the bytes", countBeyond, "the table counts 1000000 entries where its bytes hold 1"},
        {"child beyond its parent", childBeyond,
         "box [mdia] has a size of 100 where 8 bytes remain: the rest of this level is not read"},
        {"trailing bytes", trailing, "3 bytes that are not a box"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = WriteBoxes("case.mp4", c.bytes);
        const Outcome text = Qvm4mux("dump " + path);
        EXPECT_EQ(text.status, 0) << text.output;
        EXPECT_NE(text.output.find("(" + std::string(c.note) + ")"), std::string::npos) << text.output;
        const Outcome json = Qvm4mux("dump --json " + path + " > " + Path("tree.json"));
        EXPECT_EQ(json.status, 0);
        EXPECT_EQ(
            RunCommand("python3 -c \"import json,sys; print(json.dumps(json.load(open(sys.argv[1]))))\" " +
                       Path("tree.json") + " | grep -cF '" + c.note + "'"),
            "1\n");
    }
}

// Boxes too short for the fields they should hold print what they have and say that they end early.
TEST_F(BoxDumpCli, ShortFieldsAreMarked) {
    const struct {
        const char* name;
        Bytes box;
        const char* line;  // the start of the box's line
    } cases[] = {
        {"tkhd cut in its matrix", FullBox("tkhd", 0, 7, Bytes().zeros(50)), "[tkhd] size=62 version=0"},
        {"mvhd of a version 1 cut in its times", FullBox("mvhd", 1, 0, Bytes().zeros(10)),
         "[mvhd] size=22 version=1"},
        {"mdhd without fields", Box("mdhd", Bytes()), "[mdhd] size=8 version=0"},
        {"hdlr without a type", FullBox("hdlr", 0, 0, Bytes().zeros(2)), "[hdlr] size=14 version=0"},
        {"avcC cut in a parameter set", Box("avcC", Bytes{1, 100, 0, 30, 0xFF, 0xE1, 0, 20, 0x67}),
         "[avcC] size=17"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = WriteBoxes("case.mp4", Box("moov", c.box));
        const Outcome o = Qvm4mux("dump " + path);
        EXPECT_EQ(o.status, 0) << o.output;
        const std::size_t at = o.output.find(c.line);
        ASSERT_NE(at, std::string::npos) << o.output;
        const std::string line = o.output.substr(at, o.output.find('\n', at) - at);
        EXPECT_NE(line.find("note=\"the box ends inside its fields\""), std::string::npos) << line;
    }
}

// A million sibling boxes in a movie box are walked, not held: the peak memory stays far below what a
// tree of them would take, and the last box is printed.
TEST_F(BoxDumpCli, MemoryStaysFlatOnAMillionBoxes) {
    constexpr std::uint32_t kBoxes = 1000000;
    std::string bytes(16 + 8 + 8 * std::size_t{kBoxes}, '\0');
    const Bytes head =
        Concat({Box("ftyp", Bytes().str("isom").u32(0)), Bytes().u32(8 + 8 * kBoxes).str("moov")});
    bytes.replace(0, head.size(), reinterpret_cast<const char*>(head.data()), head.size());
    for (std::size_t at = head.size(); at < bytes.size(); at += 8)
        bytes.replace(at, 8,
                      std::string("\0\0\0\x08"
                                  "free",
                                  8));
    const std::string path = Write("siblings.mp4", bytes);
    for (const char* form : {"", "--json "}) {
        SCOPED_TRACE(form);
        int raw = 0;
        const std::string out = RunCommand("/usr/bin/time -f 'maxrss=%M' " + std::string(QVM4MUX_EXE) +
                                               " dump " + form + path + " 2>&1 >" + Path("tree.txt"),
                                           &raw);
        EXPECT_EQ(WEXITSTATUS(raw), 0) << out;
        const std::size_t at = out.find("maxrss=");
        ASSERT_NE(at, std::string::npos) << out;
        EXPECT_LT(std::stoul(out.substr(at + 7)), 64u * 1024) << "KiB";
        const std::string tree = FileBytes(Path("tree.txt"));
        EXPECT_EQ(Count(tree, "free"), std::size_t{kBoxes});
        EXPECT_NE(tree.find(std::to_string(bytes.size() - 8)), std::string::npos);
    }
}

// Text in the JSON form: UTF-8 is kept, quotes and control characters are escaped, and bytes that are
// not UTF-8 stand for themselves.
TEST(DumpJson, TextIsEscapedOnlyWhereItMustBe) {
    const struct {
        std::string text, json;
    } cases[] = {
        {"plain", "\"plain\""},
        {"say \"hi\" \\ bye", "\"say \\\"hi\\\" \\\\ bye\""},
        {std::string("\x01\n\x7f", 3), "\"\\u0001\\u000a\\u007f\""},
        {"Überfahrt \xE2\x82\xAC \xF0\x9F\x8E\xA5", "\"Überfahrt \xE2\x82\xAC \xF0\x9F\x8E\xA5\""},
        {"\xC3", "\"\\u00c3\""},                                   // a lead byte at the end
        {"\xC0\xAF", "\"\\u00c0\\u00af\""},                        // an overlong form
        {"\xED\xA0\x80", "\"\\u00ed\\u00a0\\u0080\""},             // a surrogate
        {"\xF4\x90\x80\x80", "\"\\u00f4\\u0090\\u0080\\u0080\""},  // past U+10FFFF
    };
    for (const auto& c : cases) EXPECT_EQ(JsonText(c.text), c.json) << c.text;
}

}  // namespace
