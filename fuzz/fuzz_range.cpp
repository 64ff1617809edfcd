// The media route's Range header, its fileId path and the storage host's Content-Range on any
// text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "media/internal.h"

using namespace varnela::media;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    (void)parse_range_header(text);
    (void)parse_content_range(text);
    (void)request_key(text);
    return 0;
}
