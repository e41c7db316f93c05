#include "filter/side_file_writer.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "filter/continuation.h"
#include "filter/isommf.h"
#include "support/event_graph.h"

namespace {

// Each byte becomes one UTF-16 unit, which is right for ASCII paths only.
std::u16string Wide(const std::filesystem::path& p) {
    const std::string s = p.string();
    return std::u16string(s.begin(), s.end());
}

// Stream buffer iterators take the bytes raw, without skipping whitespace. A file that cannot be
// opened yields an empty vector.
std::vector<std::uint8_t> Contents(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// A video record of 30 samples whose sizes and durations are all equal.
struct ThirtySamples {
    std::vector<std::uint32_t> sizes = std::vector<std::uint32_t>(30, 1000);
    std::vector<std::uint64_t> durations = std::vector<std::uint64_t>(30, 400000);
    std::vector<std::uint64_t> times, offsets;
    std::vector<std::uint32_t> sync = std::vector<std::uint32_t>(30, 0);
    // Holds pointers into the vectors above, so it is valid only while this object lives and the
    // vectors are not resized. A copy of the struct would still point at the original's data.
    SideFileRecordDesc desc;
    ThirtySamples() {
        for (std::uint64_t i = 0; i < 30; ++i) {
            times.push_back(i * 400000);
            // Samples of 1000 bytes lie back to back from offset 48, so the last one starts at
            // 29048 and endOffset becomes 30048.
            offsets.push_back(48 + i * 1000);
        }
        sync[0] = 1;
        desc.track = 0;
        desc.endOffset = offsets.back() + 1000;
        desc.lastDecodeTime = 29 * 400000;
        desc.n = 30;
        desc.flags = kSideSizesEqual | kSideDurationsEqual;
        // The pointers are taken after the loop because push_back may move a vector's storage.
        desc.sizes = sizes.data();
        desc.durations = durations.data();
        desc.presentationTimes = times.data();
        desc.syncFlags = sync.data();
        desc.offsets = offsets.data();
    }
};

class SideFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and the test name keep test processes that run at the same time out of
        // each other's directory.
        dir = std::filesystem::temp_directory_path() /
              ("qvm_side_file_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
        path = Wide(dir / "rec.side");
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::filesystem::path dir;
    std::u16string path;
};

TEST_F(SideFileTest, RecordsAreTheEncodedLayoutBehindTheFileHeader) {
    SideFileWriter writer;
    ASSERT_EQ(writer.Create(path.c_str()), S_OK);
    ThirtySamples r;
    DWORD error = 0;
    ASSERT_EQ(writer.WriteRecord(&r.desc, &error), S_OK);
    writer.Close();
    const std::vector<std::uint8_t> bytes = Contents(dir / "rec.side");
    // 660 is the 48-byte header plus 612 bytes of arrays. That agrees with one 4-byte size and one
    // 8-byte duration, since both are flagged equal, and 30 entries each of 8, 4 and 8 bytes: 12 +
    // 600.
    ASSERT_EQ(bytes.size(), 4u + 660u);
    EXPECT_TRUE(std::equal(std::begin(kSideFileHeader), std::end(kSideFileHeader), bytes.begin()));
    // The expected bytes come from the encoders themselves, so this proves that the writer adds
    // and reorders nothing; it does not pin the meaning of single fields.
    const auto header = EncodeSideFileRecordHeader(r.desc);
    const auto arrays = EncodeSideFileArrays(r.desc);
    EXPECT_TRUE(std::equal(header.begin(), header.end(), bytes.begin() + 4));
    EXPECT_TRUE(std::equal(arrays.begin(), arrays.end(), bytes.begin() + 4 + 48));
}

TEST_F(SideFileTest, RecordsThatCannotBeWritten) {
    SideFileWriter writer;
    ThirtySamples r;
    DWORD error = 0;
    // Before Create there is no open file, and that is reported even though the record itself is
    // valid.
    EXPECT_EQ(writer.WriteRecord(&r.desc, &error), E_HANDLE);
    ASSERT_EQ(writer.Create(path.c_str()), S_OK);
    struct Case {
        const char* name;
        void (*bend)(SideFileRecordDesc&);
    } cases[] = {
        {"track 2", [](SideFileRecordDesc& d) { d.track = 2; }},
        {"no samples", [](SideFileRecordDesc& d) { d.n = 0; }},
        {"no sizes", [](SideFileRecordDesc& d) { d.sizes = nullptr; }},
        {"no offsets", [](SideFileRecordDesc& d) { d.offsets = nullptr; }},
        {"beyond the size field", [](SideFileRecordDesc& d) { d.n = 0x20000000; }},
    };
    for (const auto& c : cases) {
        ThirtySamples bent;
        c.bend(bent.desc);
        EXPECT_EQ(writer.WriteRecord(&bent.desc, &error), E_INVALIDARG) << c.name;
    }
    EXPECT_EQ(writer.WriteRecord(nullptr, &error), E_INVALIDARG);
    writer.Close();
    // Only the file header is there, so none of the refused records left a byte.
    EXPECT_EQ(std::filesystem::file_size(dir / "rec.side"), 4u);
}

TEST_F(SideFileTest, CreateSideFileOnlyInRecoveryMode) {
    HRESULT hr = E_FAIL;
    auto* filter = static_cast<CISOMMF*>(CISOMMF::CreateInstance(nullptr, &hr));
    ASSERT_NE(filter, nullptr);
    filter->NonDelegatingAddRef();
    EXPECT_EQ(filter->CreateSideFile(), E_ACCESSDENIED);
    M4MuxContinueRecord record{};
    record.mode = M4MuxContinueSideFile;
    // The record was zeroed above, so the copied path is terminated as long as it is shorter than
    // the array.
    std::copy(path.begin(), path.end(), record.path);
    ASSERT_EQ(filter->SetInfo(M4MuxInfoContinueMode, &record), S_OK);
    EXPECT_EQ(filter->CreateSideFile(), S_OK);
    EXPECT_EQ(CISOMMF::EngineSideFileCallback(nullptr, nullptr), E_POINTER);
    filter->NonDelegatingRelease();
}

// A recording in mode 2 that ends up without a side file says so to the graph when its run starts, with
// the system's reason, instead of running unprotected without a word.
TEST_F(SideFileTest, ASideFileThatCannotBeHadIsReportedWithItsReason) {
    struct Case {
        const char* name;
        std::filesystem::path side;
        DWORD reserveHeader;
        DWORD error;
    } cases[] = {
        {"missing folder", dir / "missing" / "rec.side", 0, ERROR_FILE_NOT_FOUND},
        {"a folder without write permission", "/sys/rec.side", 0, ERROR_ACCESS_DENIED},
        {"its header cannot be written", "/dev/full", 0, ERROR_DISK_FULL},
        {"a reserved header", dir / "rec.side", 1, ERROR_NOT_SUPPORTED},
    };
    for (const Case& c : cases) {
        HRESULT hr = E_FAIL;
        auto* filter = static_cast<CISOMMF*>(CISOMMF::CreateInstance(nullptr, &hr));
        ASSERT_NE(filter, nullptr);
        filter->NonDelegatingAddRef();
        EventGraph graph;
        ASSERT_EQ(filter->JoinFilterGraph(&graph, OLESTR("muxer")), S_OK);
        M4MuxContinueRecord record{};
        record.mode = M4MuxContinueSideFile;
        const std::u16string side = Wide(c.side);
        std::copy(side.begin(), side.end(), record.path);
        ASSERT_EQ(filter->SetInfo(M4MuxInfoContinueMode, &record), S_OK);
        ASSERT_EQ(filter->SetInfo(M4MuxInfoReserveHeader, &c.reserveHeader), S_OK);
        ContinueAtConnect(filter, nullptr);
        EXPECT_FALSE(filter->SideFile().IsOpen()) << c.name;
        filter->ReportMissingSideFile();
        const std::vector<GraphEvent> events = graph.Events();
        ASSERT_EQ(events.size(), 1u) << c.name;
        EXPECT_EQ(events[0].code, M4MUX_EC_SIDE_FILE_UNAVAILABLE) << c.name;
        EXPECT_EQ(events[0].param1, static_cast<LONG_PTR>(c.error)) << c.name;
        EXPECT_EQ(events[0].param2, 0) << c.name;
        filter->JoinFilterGraph(nullptr, nullptr);
        filter->NonDelegatingRelease();
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "rec.side")) << "no side file is left for a reserved header";
}

// The file may grow to `limit` bytes only: a write across the limit is cut short and the next fails.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t limit) {
        // Crossing the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets
        // the write return an error instead, so this has to come before the limit is set.
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &previous_);
        rlimit now = previous_;
        // Only the soft limit is lowered. The hard limit stays, which allows the destructor to
        // raise the soft one again without privileges. The limit covers every file the process
        // writes, so the object should live briefly.
        now.rlim_cur = limit;
        setrlimit(RLIMIT_FSIZE, &now);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previousHandler_);
    }

  private:
    rlimit previous_{};
    void (*previousHandler_)(int) = nullptr;
};

TEST_F(SideFileTest, FailedWriteIsReportedToTheGraphAndCutOff) {
    HRESULT hr = E_FAIL;
    auto* filter = static_cast<CISOMMF*>(CISOMMF::CreateInstance(nullptr, &hr));
    ASSERT_NE(filter, nullptr);
    filter->NonDelegatingAddRef();
    EventGraph graph;
    ASSERT_EQ(filter->JoinFilterGraph(&graph, OLESTR("muxer")), S_OK);
    M4MuxContinueRecord record{};
    record.mode = M4MuxContinueSideFile;
    std::copy(path.begin(), path.end(), record.path);
    ASSERT_EQ(filter->SetInfo(M4MuxInfoContinueMode, &record), S_OK);
    ASSERT_EQ(filter->CreateSideFile(), S_OK);
    ThirtySamples r;
    ASSERT_EQ(CISOMMF::EngineSideFileCallback(filter, &r.desc), S_OK);
    {
        // Room for the second record's header and part of its arrays.
        FileSizeLimit limit(4 + 660 + 48 + 100);
        EXPECT_EQ(CISOMMF::EngineSideFileCallback(filter, &r.desc), E_FAIL);
    }
    const std::vector<GraphEvent> events = graph.Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].code, 0x91A0);
    EXPECT_NE(events[0].param1, 0);
    EXPECT_EQ(events[0].param2, 0);
    // The part record is gone: the next record follows the first.
    ASSERT_EQ(CISOMMF::EngineSideFileCallback(filter, &r.desc), S_OK);
    filter->SideFile().Close();
    const std::vector<std::uint8_t> bytes = Contents(dir / "rec.side");
    // Had the 148 bytes stayed, the file would be longer and the record after them could not be
    // decoded at offset 664.
    ASSERT_EQ(bytes.size(), 4u + 2 * 660u);
    SideFileScan scan = ScanSideFile(bytes.data(), bytes.size(), ~0ull);
    EXPECT_EQ(scan.status, SideFileScan::Status::DuplicateRecord);  // two video records, as written
    StoredSideFileRecord second;
    EXPECT_TRUE(DecodeSideFileRecord(bytes.data() + 4 + 660, 660, &second));
    // The graph is a local object, so the filter leaves it before it goes away.
    filter->JoinFilterGraph(nullptr, nullptr);
    filter->NonDelegatingRelease();
}

}  // namespace

namespace {

TEST_F(SideFileTest, RestartKeepsOnlyTheFileHeaderForTheNextRecording) {
    SideFileWriter w;
    ASSERT_EQ(w.Create(path.c_str()), S_OK);
    ThirtySamples first;
    DWORD error = 0;
    ASSERT_EQ(w.WriteRecord(&first.desc, &error), S_OK);
    // Read while the writer is still open, so a finished WriteRecord must already have reached the
    // file.
    ASSERT_EQ(Contents(dir / "rec.side").size(), 4u + 660u);
    ASSERT_TRUE(w.Restart());
    EXPECT_EQ(Contents(dir / "rec.side"), (std::vector<std::uint8_t>{'R', 'M', 'F', 0x01}));
    ThirtySamples second;
    // The first record has 11600000 here, so 7 identifies the decoded record as the second one.
    second.desc.lastDecodeTime = 7;
    ASSERT_EQ(w.WriteRecord(&second.desc, &error), S_OK);
    const auto bytes = Contents(dir / "rec.side");
    ASSERT_EQ(bytes.size(), 4u + 660u);
    StoredSideFileRecord r;
    ASSERT_TRUE(DecodeSideFileRecord(bytes.data() + 4, bytes.size() - 4, &r));
    EXPECT_EQ(r.lastDecodeTime, 7u);
    SideFileWriter closed;
    EXPECT_FALSE(closed.Restart());
}

}  // namespace
