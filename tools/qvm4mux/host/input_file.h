// The host's inputs. Elementary streams are read front to back once, in bounded pieces, while their frames
// are found; the frames are then read again one by one where they lie. A regular file is read in place; a
// pipe, a FIFO or standard input ("-") is copied to an unnamed temporary file as it is read, since it can
// be read only once. Side files (payload, mesh) are small and read whole.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "es/byte_window.h"

// Reads `n` bytes at an offset of the input.
class RandomAccessInput {
  public:
    virtual ~RandomAccessInput() = default;
    // False on a short read or a failure.
    virtual bool ReadAt(std::uint64_t offset, std::uint8_t* to, std::size_t n) = 0;
};

// Pieces of an input read at offsets, by more than one thread at once, each read standing alone.
class PositionalSource {
  public:
    virtual ~PositionalSource() = default;
    // Up to `n` bytes at `offset`, 0 at the end; 0 with *failed set when the read failed.
    virtual std::size_t ReadPiece(std::uint64_t offset, std::uint8_t* to, std::size_t n, bool* failed) = 0;
};

class MemoryInput : public RandomAccessInput {
  public:
    explicit MemoryInput(const std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}
    bool ReadAt(std::uint64_t offset, std::uint8_t* to, std::size_t n) override;

  private:
    const std::vector<std::uint8_t>& bytes_;
};

class InputFile : public ByteSource, public RandomAccessInput, public PositionalSource {
  public:
    // Null with *error saying why ("no such file", "a directory, not a file", ...). `notice` is told
    // when opening waits (a FIFO without a writer yet).
    static std::unique_ptr<InputFile> Open(const std::string& path,
                                           const std::function<void(const std::string&)>& notice,
                                           std::string* error);
    ~InputFile() override;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // The front-to-back pass.
    std::size_t Read(std::uint8_t* to, std::size_t n) override;
    bool Failed() const override;
    // The same pass over a regular file (not a stream), in pieces read at their offsets, counted as read.
    std::size_t ReadPiece(std::uint64_t offset, std::uint8_t* to, std::size_t n, bool* failed) override;
    // After the pass, and from more than one thread: frames from the file, or from the copy of a stream.
    bool ReadAt(std::uint64_t offset, std::uint8_t* to, std::size_t n) override;

    // Why the first failed operation failed, "" when none did (any thread).
    std::string Error() const;
    // Read once, as a pipe is: a read may wait on its writer for as long as the writer takes.
    bool IsStream() const { return stream_; }
    // The input's size when known before reading it (a regular file), else 0.
    std::uint64_t SizeKnownAhead() const { return sizeAhead_; }
    // Bytes taken by the front-to-back pass so far (any thread), in whatever order they were read.
    std::uint64_t BytesRead() const { return bytesRead_.load(); }

  private:
    InputFile() = default;
    bool MakeCopy();
    void Fail(std::string why);

#ifdef _WIN32
    void* file_ = nullptr;
    void* copy_ = nullptr;
    bool ownsFile_ = true;
#else
    int file_ = -1;
    int copy_ = -1;
#endif
    std::vector<std::uint8_t> pending_;  // taken while probing a FIFO for a writer, not yet passed on
    std::string waitFor_;                // a FIFO without a writer yet, opened at the first read
    std::function<void(const std::string&)> notice_;
    bool stream_ = false;       // read once: frames come from the copy
    std::uint64_t origin_ = 0;  // where a regular standard input stood when it was taken
    std::uint64_t sizeAhead_ = 0;
    std::uint64_t copied_ = 0;
    std::atomic<std::uint64_t> bytesRead_{0};
    mutable std::mutex errorLock_;
    std::string error_;  // under errorLock_
};

// Reads a whole side file. False with *error saying why ("cannot open: ...", "read failed", "too large").
bool ReadInputFile(const std::string& path, std::vector<std::uint8_t>* bytes, std::string* error);

// A system error code as text, e.g. "No such file or directory" or "error 32".
std::string SystemErrorText(unsigned long code);
