// The two forms of `qvm4mux dump`: a tree of lines (offset, indented type, size, fields), and JSON. Both
// write as the walk goes; the JSON form keeps only one flag per open level.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "dump/box_walk.h"

class TextDump : public DumpOutput {
  public:
    explicit TextDump(std::FILE* out) : out_(out) {}
    void Start() override {}
    void OpenBox(const BoxLine& box) override;
    void BeginEntries(int depth, const std::vector<const char*>& columns, std::uint64_t count) override;
    void Entry(int depth, std::uint64_t index, const std::vector<std::string>& values) override;
    void EndEntries(int depth, std::uint64_t shown, std::uint64_t count, std::uint64_t declared) override;
    void Note(int depth, std::uint64_t offset, const std::string& text) override;
    void CloseBox(int) override {}

  private:
    void Indent(int depth);
    std::FILE* out_;
};

class JsonDump : public DumpOutput {
  public:
    JsonDump(std::FILE* out, const std::string& path, std::uint64_t size)
        : out_(out), path_(path), size_(size) {}
    // Opens the document: {"file": ..., "size": ..., "boxes": [
    void Start() override;
    // Closes what is open.
    void Finish();
    void OpenBox(const BoxLine& box) override;
    void BeginEntries(int depth, const std::vector<const char*>& columns, std::uint64_t count) override;
    void Entry(int depth, std::uint64_t index, const std::vector<std::string>& values) override;
    void EndEntries(int depth, std::uint64_t shown, std::uint64_t count, std::uint64_t declared) override;
    void Note(int depth, std::uint64_t offset, const std::string& text) override;
    void CloseBox(int depth) override;

  private:
    // Starts the next member of the innermost open box's children (opening the list if need be).
    void NextChild();
    std::FILE* out_;
    std::string path_;
    std::uint64_t size_;
    // Per open level: whether an element has been written into it yet, and whether a box's children
    // list is open.
    struct Level {
        bool written = false;
        bool childrenOpen = false;
    };
    std::vector<Level> levels_;
    bool firstEntry_ = true;
};

// `text` as a JSON string, quotes included.
std::string JsonText(const std::string& text);
