// The download-name cleaner on any bytes: its answer is always a usable file name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/text.h"
#include "store/download_names.h"

using namespace varnela;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string name = clean_download_name(std::string(reinterpret_cast<const char*>(data), size));
    if (name.empty() || name.size() > 255 || name == "." || name == "..") std::abort();
    if (name.find('/') != std::string::npos || name.find('\0') != std::string::npos) std::abort();
    if (!is_valid_utf8(name)) std::abort();
    return 0;
}
