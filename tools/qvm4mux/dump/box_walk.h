// The box walk behind `qvm4mux dump`: reads box headers where they stand in the file and hands each box,
// its decoded fields and its table entries to an output as it goes, so that memory stays the same however
// many boxes a file holds. Nesting is followed to kMaxDepth levels; where the walk stops early (deeper
// nesting, a box larger than its parent, trailing bytes) the output gets a note.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dump/box_fields.h"

// Random access to the bytes walked.
class BoxSource {
  public:
    virtual ~BoxSource() = default;
    virtual std::uint64_t Length() const = 0;
    // False when the bytes cannot be read.
    virtual bool ReadAt(std::uint64_t offset, std::uint8_t* out, std::size_t length) = 0;
};

struct BoxLine {
    int depth = 0;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::uint32_t type = 0;
    std::string header;  // how the size was stored, when not plainly ("64-bit size", "size 0: to the end")
    BoxFields fields;
};

// Receives the walk in file order: every box is opened, may get entries, notes and children, then closed.
class DumpOutput {
  public:
    virtual ~DumpOutput() = default;
    // The bytes start with a box: the walk begins.
    virtual void Start() = 0;
    virtual void OpenBox(const BoxLine& box) = 0;
    virtual void BeginEntries(int depth, const std::vector<const char*>& columns, std::uint64_t count) = 0;
    virtual void Entry(int depth, std::uint64_t index, const std::vector<std::string>& values) = 0;
    // `shown` of the `count` entries that the box's bytes hold were listed; `declared` is the count the
    // box states, which may be more.
    virtual void EndEntries(int depth, std::uint64_t shown, std::uint64_t count, std::uint64_t declared) = 0;
    virtual void Note(int depth, std::uint64_t offset, const std::string& text) = 0;
    virtual void CloseBox(int depth) = 0;
};

struct WalkSettings {
    bool full = false;  // every table entry, not only the first kShownEntries
};

constexpr int kMaxDepth = 32;
constexpr std::uint64_t kShownEntries = 6;

enum class WalkResult {
    Done,
    NotABoxFile,  // nothing was handed to the output
    ReadFailed,
};

WalkResult WalkBoxes(BoxSource& source, const WalkSettings& settings, DumpOutput& out);
