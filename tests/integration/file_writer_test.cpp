// The host's file writer buffers contiguous writes: whatever the order and size of the writes, reads and
// the finished file show every byte where it was written, and a failure that meets the buffer late is
// still the writer's fault at close.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>

#include "host/file_writer.h"
#include "host/wide_text.h"
#include "platform/com_ptr.h"

namespace {

namespace fs = std::filesystem;

const BYTE* Bytes(const std::string& s) {
    return reinterpret_cast<const BYTE*>(s.data());
}

void Put(std::string& model, std::uint64_t offset, const std::string& piece) {
    if (model.size() < offset + piece.size()) model.resize(offset + piece.size(), '\0');
    model.replace(offset, piece.size(), piece);
}

TEST(FileWriter, BufferedWritesLandWhereTheirOffsetsSay) {
    const fs::path path = fs::temp_directory_path() / ("qvm4mux_writer_" + std::to_string(getpid()) + ".bin");
    ComPtr<CFileWriter> writer(CFileWriter::Create());
    ASSERT_EQ(writer->Open(WideFromUtf8(path.string()), FileWriterMode::Create), S_OK);
    std::mt19937 rng(7);
    std::string model;
    std::uint64_t next = 0;
    {
        std::lock_guard<std::mutex> hold(writer->FileLock());
        for (int i = 0; i < 250; ++i) {
            // Mostly the next bytes, as samples come; now and then a patch behind, a jump ahead, or a
            // piece larger than the buffer.
            const unsigned kind = rng() % 20;
            const std::size_t size = kind == 0 ? (1u << 20) + rng() % 5000 : 1 + rng() % 70000;
            const std::uint64_t offset = kind == 1 ? rng() % (next + 1) : kind == 2 ? next + rng() % 9000 : next;
            const std::string piece(size, static_cast<char>('a' + i % 26));
            ULONG written = 0;
            ASSERT_EQ(writer->WriteAt(offset, Bytes(piece), static_cast<ULONG>(size), &written), S_OK);
            ASSERT_EQ(written, size);
            Put(model, offset, piece);
            next = std::max<std::uint64_t>(next, offset + size);
            if (i % 37 == 0) {
                // A read sees what is still in the buffer.
                const std::uint64_t at = rng() % model.size();
                std::string back(std::min<std::size_t>(3000, model.size() - at), '\0');
                ULONG read = 0;
                ASSERT_EQ(writer->ReadAt(at, reinterpret_cast<BYTE*>(back.data()), static_cast<ULONG>(back.size()),
                                         &read),
                          S_OK);
                ASSERT_EQ(back, model.substr(at, back.size())) << "read at " << at << " after write " << i;
            }
        }
        std::uint64_t size = 0;
        ASSERT_EQ(writer->Size(&size), S_OK);
        EXPECT_EQ(size, model.size());
    }
    EXPECT_EQ(writer->FurthestByte(), model.size());
    EXPECT_EQ(writer->Close(), S_OK);
    std::ifstream f(path, std::ios::binary);
    const std::string file((std::istreambuf_iterator<char>(f)), {});
    EXPECT_TRUE(file == model) << "the file differs from the writes (" << file.size() << " bytes, "
                               << model.size() << " written)";
    fs::remove(path);
}

TEST(FileWriter, AFailureInTheBufferIsReportedAtClose) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    ComPtr<CFileWriter> writer(CFileWriter::Create());
    ASSERT_EQ(writer->Open(WideFromUtf8("/dev/full"), FileWriterMode::Continue), S_OK);
    const std::string piece = "a sample";
    ULONG written = 0;
    {
        std::lock_guard<std::mutex> hold(writer->FileLock());
        EXPECT_EQ(writer->WriteAt(0, Bytes(piece), static_cast<ULONG>(piece.size()), &written), S_OK);
    }
    EXPECT_EQ(writer->Fault().operation, "");
    EXPECT_EQ(writer->Close(), E_FAIL);
    EXPECT_EQ(writer->Fault().operation, "write");
    EXPECT_EQ(writer->Fault().error, DWORD{ERROR_DISK_FULL});
}

// A full buffer of a run of writes goes out behind them; its failure comes back from the write after it
// (the run is not taken as written to its end), and stays the writer's fault.
TEST(FileWriter, AFailureBehindARunOfWritesIsReturnedByALaterWrite) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    ComPtr<CFileWriter> writer(CFileWriter::Create());
    ASSERT_EQ(writer->Open(WideFromUtf8("/dev/full"), FileWriterMode::Continue), S_OK);
    const std::string piece(65536, 'x');
    HRESULT failed = S_OK;
    int pieces = 0;
    {
        std::lock_guard<std::mutex> hold(writer->FileLock());
        for (std::uint64_t at = 0; at < (std::uint64_t{8} << 20) && SUCCEEDED(failed); at += piece.size()) {
            ULONG written = 0;
            failed = writer->WriteAt(at, Bytes(piece), static_cast<ULONG>(piece.size()), &written);
            ++pieces;
        }
    }
    EXPECT_EQ(failed, HRESULT_FROM_WIN32(ERROR_DISK_FULL));
    // The first buffer (16 pieces) went out when the 17th came; its failure shows at the latest when the
    // next buffer is full.
    EXPECT_GT(pieces, 16);
    EXPECT_LE(pieces, 33);
    EXPECT_EQ(writer->Fault().operation, "write");
    EXPECT_EQ(writer->Close(), E_FAIL);
    EXPECT_EQ(writer->Fault().error, DWORD{ERROR_DISK_FULL});
}

std::uint64_t DiskBytes(const fs::path& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_blocks) * 512 : 0;
}

// Plain writes go into space claimed ahead of them, and a closed file keeps none of it beyond its end; a
// recording's writes claim nothing, so that a crash leaves only what was written.
TEST(FileWriter, ConversionsClaimSpaceAheadAndGiveBackWhatTheFileDoesNotReach) {
    const fs::path path = fs::temp_directory_path() / ("qvm4mux_claim_" + std::to_string(getpid()) + ".bin");
    std::ofstream(path, std::ios::binary).put('p');
    if (std::system(("fallocate --keep-size --length 1MiB " + path.string() + " 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "the temporary folder's file system claims no space ahead";
    constexpr std::uint64_t kWritten = 3u << 20;
    for (const bool recording : {false, true}) {
        SCOPED_TRACE(recording ? "a recording" : "a conversion");
        ComPtr<CFileWriter> writer(CFileWriter::Create());
        ASSERT_EQ(writer->Open(WideFromUtf8(path.string()), FileWriterMode::Create), S_OK);
        writer->BufferWrites(!recording);
        const std::string piece(64 * 1024, 'q');
        {
            std::lock_guard<std::mutex> hold(writer->FileLock());
            for (std::uint64_t at = 0; at < kWritten; at += piece.size()) {
                ULONG written = 0;
                const auto size = static_cast<ULONG>(piece.size());
                ASSERT_EQ(writer->WriteAt(at, Bytes(piece), size, &written), S_OK);
            }
            ASSERT_EQ(writer->Commit(), S_OK);
        }
        if (recording) {
            EXPECT_LT(DiskBytes(path), kWritten + (1u << 20));
        } else {
            EXPECT_GE(DiskBytes(path), OutputReserve::kClaim);
        }
        EXPECT_EQ(writer->Close(), S_OK);
        EXPECT_EQ(fs::file_size(path), kWritten);
        EXPECT_LT(DiskBytes(path), kWritten + (1u << 20));
    }
    fs::remove(path);
}

}  // namespace
