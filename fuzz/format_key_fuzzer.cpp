// Feeds arbitrary bytes as a format key read back from a side file to the media type rebuilt from it: a
// key it takes must be exactly the key of the type it gives.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "engine/stream_format_key.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    KeyedMediaType type;
    if (!MediaTypeFromFormatKey(data, size, &type)) return 0;
    const std::vector<std::uint8_t> key = StreamFormatKey(type.View());
    if (key.size() != size || !std::equal(key.begin(), key.end(), data)) __builtin_trap();
    return 0;
}
