// What `qvm4mux dump` knows about each box type: where a box's children start, the fields it decodes
// from the start of a box's payload, and the layout of the tables whose entries it lists. Every decoder
// reads only the bytes it is given and says so when they are too few.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct BoxField {
    std::string key;
    std::string value;
    bool quoted = false;  // text (printed quoted and escaped), else a number or a JSON literal
};
using BoxFields = std::vector<BoxField>;

enum class BoxShape {
    Leaf,
    Container,        // children from the start of the payload
    HeadedContainer,  // children after a fixed head (full-box containers, sample entries)
    Table,            // a counted table of fixed-size entries
};

struct BoxLayout {
    BoxShape shape = BoxShape::Leaf;
    std::uint32_t headBytes = 0;  // HeadedContainer: payload bytes before the first child
    bool decoded = false;         // DecodeBoxFields knows its fields
};

// The payload bytes that decoding a box's fields may read at most.
constexpr std::size_t kFieldBytes = 4096;

// `payload` holds up to kFieldBytes bytes of the payload: the version of a sample entry decides its head.
// The items of a metadata list (the children of ilst) hold their values in child boxes.
BoxLayout LayoutOf(std::uint32_t type, std::uint32_t parent, const std::uint8_t* payload, std::size_t length);

// The fields of a box with a decoded layout, from the first `length` bytes of its payload.
BoxFields DecodeBoxFields(std::uint32_t type, const std::uint8_t* payload, std::size_t length);

// A table's entries: `count` entries of `entryBytes` each from payload offset `firstEntry`.
struct TableLayout {
    std::uint32_t firstEntry = 0;
    std::uint32_t entryBytes = 0;
    std::uint64_t count = 0;
    std::vector<const char*> columns;
};

// False when the payload is too short for the table's head.
bool TableOf(std::uint32_t type, const std::uint8_t* payload, std::size_t length, TableLayout* table);

// One entry's values, as numbers, in the table's column order; `entry` holds the table's entryBytes.
std::vector<std::string> DecodeEntry(std::uint32_t type, std::uint8_t version, const std::uint8_t* entry,
                                     std::size_t length);

// A four-character code as printable text: other bytes become '.'.
std::string TypeText(std::uint32_t type);

// True when every byte of the code is a letter, digit, space or one of the few signs box types use.
bool IsPlausibleType(std::uint32_t type);
