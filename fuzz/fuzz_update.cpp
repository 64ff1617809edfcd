// The updater's readers of what the release server sends: the manifest, versions, the
// signature member and signature file, and public-key texts.
#include <cstddef>
#include <cstdint>
#include <string>

#include "updater/updater.h"

namespace up = varnela::updater;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    (void)up::parse_manifest(text, up::kPlatformKey);
    if (auto a = up::parse_version(text); a) (void)up::compare_versions(*a, *up::parse_version("1.5.0-rc.1"));
    static const auto key = *up::parse_public_key("RWQ21qvrA5mPGt+yRChZchieUqygOlcNPTcbDciHZgwN8ha54B6IVo8e");
    if (auto sig = up::signature_file_text(text); sig) (void)up::verify_signature(key, "data", *sig);
    (void)up::verify_signature(key, "data", text);
    (void)up::parse_public_key(text);
    return 0;
}
