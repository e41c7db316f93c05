/*
 * Builds small MP4 files in memory and checks how ReadStoredMovie walks their top-level boxes to
 * the moov box. Each test joins boxes into bytes, wraps them in a MemoryReader and passes that
 * reader with its length; the result comes back in a StoredMovie as offset, size, bytes and
 * boxesEnd. Refused files must leave bytes null, and the reader's largestRead shows whether a
 * damaged size was turned into a large read.
 */
#include "engine/stored_movie.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "support/stored_movie_builder.h"

namespace {

// The file in memory; remembers the largest read it was asked for.
class MemoryReader : public StoredFileReader {
  public:
    explicit MemoryReader(const Bytes& file) : file_(file.vec()) {}
    bool ReadAt(std::uint64_t offset, std::uint8_t* out, std::uint32_t length) override {
        // Recorded before the bounds check, so a refused request counts too and an oversized
        // attempt still shows.
        largestRead = std::max(largestRead, length);
        // The offset is checked first so that the subtraction cannot wrap, and no sum is formed
        // that could overflow. In a 100-byte file, offset 90 with length 20 fails because 20
        // exceeds the 10 bytes left.
        if (offset > file_.size() || length > file_.size() - offset) return false;
        std::memcpy(out, file_.data() + offset, length);
        return true;
    }
    std::uint64_t Length() const { return file_.size(); }
    std::uint32_t largestRead = 0;

  private:
    std::vector<std::uint8_t> file_;
};

const Bytes kFtyp = Box("ftyp", Bytes().str("isom").u32(0).str("isom"));
const Bytes kMoov = Box("moov", Box("mvhd", Bytes().zeros(100)));

TEST(StoredMovie, FindsTheMovieBehindTheMediaData) {
    const Bytes file = stored_movie::FinishedFile{}.File();
    MemoryReader reader(file);
    StoredMovie movie;
    ASSERT_EQ(ReadStoredMovie(reader, reader.Length(), &movie), S_OK);
    const Bytes moov = stored_movie::FinishedFile{}.Moov();
    EXPECT_EQ(movie.offset, file.size() - moov.size());
    ASSERT_EQ(movie.size, moov.size());
    EXPECT_EQ(std::vector<std::uint8_t>(movie.bytes.get(), movie.bytes.get() + movie.size), moov.vec());
}

TEST(StoredMovie, WalksA64BitMediaDataBox) {
    // A 32-bit size of 1 says the real size follows the type as 64 bits. That header takes 16
    // bytes, so the box declares 16 + 40 = 56.
    const Bytes mdat = Bytes().u32(1).str("mdat").u64(16 + 40).zeros(40);
    MemoryReader reader(Concat({kFtyp, mdat, kMoov}));
    StoredMovie movie;
    ASSERT_EQ(ReadStoredMovie(reader, reader.Length(), &movie), S_OK);
    EXPECT_EQ(movie.offset, kFtyp.size() + mdat.size());
}

TEST(StoredMovie, FindsWhereTheWholeBoxesEnd) {
    const Bytes mdat = Box("mdat", Bytes().zeros(40));
    const Bytes whole = Concat({kFtyp, mdat, kMoov});
    const Bytes freeBox = Box("free", Bytes().zeros(8));
    // What follows the movie header: nothing, a box, or what an append that was cut off leaves (its free
    // box and an mdat of size 0 or of a size the file does not hold, or a header cut short).
    const struct {
        const char* what;
        Bytes trailer;
        std::uint64_t boxesEnd;
    } cases[] = {
        {"nothing", Bytes(), whole.size()},
        {"a free box", freeBox, whole.size() + freeBox.size()},
        {"media data of size 0", Concat({freeBox, Bytes().u32(0).str("mdat").zeros(100)}), whole.size() + 16},
        {"media data larger than the file", Bytes().u32(5000).str("mdat").zeros(100), whole.size()},
        {"a header cut short", Bytes().u32(5000).str("md"), whole.size()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryReader reader(Concat({whole, c.trailer}));
        StoredMovie movie;
        ASSERT_EQ(ReadStoredMovie(reader, reader.Length(), &movie), S_OK);
        EXPECT_EQ(movie.offset, kFtyp.size() + mdat.size());
        // boxesEnd moves past a trailing box only if it is whole: the 16-byte free box before the
        // size-0 mdat counts, the mdat does not.
        EXPECT_EQ(movie.boxesEnd, c.boxesEnd);
    }
}

TEST(StoredMovie, RefusesFilesItCannotWalk) {
    // Size 0 ahead of moov has its own result, E_UNEXPECTED, while the test above accepts it
    // behind moov. The 64-bit moov is refused although its 24 bytes, a 16-byte header and 8 of
    // payload, fit the file.
    struct Case {
        const char* name;
        Bytes file;
        HRESULT expected;
    } cases[] = {
        {"no file-type box first", Concat({Box("free", Bytes().zeros(8)), kMoov}), E_FAIL},
        {"top-level size 0", Concat({kFtyp, Box("mdat", Bytes().zeros(8), 0), kMoov}), E_UNEXPECTED},
        {"box smaller than its header", Concat({kFtyp, Bytes().u32(4).str("free"), kMoov}), E_FAIL},
        {"no movie box", Concat({kFtyp, Box("mdat", Bytes().zeros(16))}), E_FAIL},
        {"media data beyond the file", Concat({kFtyp, Box("mdat", Bytes().zeros(16), 4000), kMoov}), E_FAIL},
        {"64-bit size beyond the file", Concat({kFtyp, Bytes().u32(1).str("mdat").u64(1ull << 40), kMoov}),
         E_FAIL},
        {"64-bit size below its header", Concat({kFtyp, Bytes().u32(1).str("mdat").u64(12), kMoov}), E_FAIL},
        {"64-bit movie box", Concat({kFtyp, Bytes().u32(1).str("moov").u64(24).zeros(8)}), E_FAIL},
        {"movie claims more than the file holds",
         Concat({kFtyp, Box("moov", Bytes().zeros(100), 0xFFFFFF00u)}), E_FAIL},
        {"file ends inside a header", Concat({kFtyp, Bytes().u32(100)}), E_FAIL},
    };
    for (const auto& c : cases) {
        MemoryReader reader(c.file);
        StoredMovie movie;
        EXPECT_EQ(ReadStoredMovie(reader, reader.Length(), &movie), c.expected) << c.name;
        EXPECT_EQ(movie.bytes, nullptr) << c.name;
        // Nothing is read or allocated for sizes the file cannot back.
        EXPECT_LE(reader.largestRead, reader.Length()) << c.name;
    }
}

}  // namespace
