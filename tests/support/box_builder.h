// Builds ISO boxes for tests: sizes are filled in automatically unless a test sets a wrong one on
// purpose, to exercise truncation and overflow handling.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

class Bytes {
  public:
    Bytes() = default;
    Bytes(std::initializer_list<std::uint8_t> b) : v_(b) {}

    Bytes& u8(std::uint32_t x) { return put(x, 1); }
    Bytes& u16(std::uint32_t x) { return put(x, 2); }
    Bytes& u24(std::uint32_t x) { return put(x, 3); }
    Bytes& u32(std::uint64_t x) { return put(x, 4); }
    Bytes& u64(std::uint64_t x) { return put(x, 8); }
    Bytes& zeros(std::size_t n) {
        v_.insert(v_.end(), n, 0);
        return *this;
    }
    Bytes& str(const std::string& s) {
        v_.insert(v_.end(), s.begin(), s.end());
        return *this;
    }
    Bytes& raw(const std::vector<std::uint8_t>& b) {
        v_.insert(v_.end(), b.begin(), b.end());
        return *this;
    }
    Bytes& raw(const Bytes& b) { return raw(b.v_); }

    const std::vector<std::uint8_t>& vec() const { return v_; }
    const std::uint8_t* data() const { return v_.data(); }
    std::size_t size() const { return v_.size(); }

  private:
    Bytes& put(std::uint64_t x, int n) {
        std::uint8_t be[8];
        for (int i = 0; i < n; ++i) be[i] = static_cast<std::uint8_t>(x >> (8 * (n - 1 - i)));
        v_.insert(v_.end(), be, be + n);
        return *this;
    }
    std::vector<std::uint8_t> v_;
};

// A box of `type` around `body`; `size` replaces the true size field when given.
inline Bytes Box(const std::string& type, const Bytes& body,
                 std::optional<std::uint32_t> size = std::nullopt) {
    Bytes b;
    b.u32(size ? *size : static_cast<std::uint32_t>(8 + body.size())).str(type).raw(body);
    return b;
}

// A full box: version and flags, then `body`.
inline Bytes FullBox(const std::string& type, std::uint8_t version, std::uint32_t flags, const Bytes& body,
                     std::optional<std::uint32_t> size = std::nullopt) {
    Bytes inner;
    inner.u8(version).u24(flags).raw(body);
    return Box(type, inner, size);
}

inline Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.raw(p);
    return out;
}
