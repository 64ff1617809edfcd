// Reading and writing the key file's text.
#include <gtest/gtest.h>

#include "msgdb/key_text.h"

namespace varnela::msgdb_detail {
namespace {

TEST(KeyText, HexIsLowerCaseTwoDigitsPerByte) {
    // 0x00 and 0x0f show that a small byte keeps its leading zero, so four bytes give exactly
    // eight digits.
    const std::uint8_t bytes[] = {0x00, 0x0f, 0xa5, 0xff};
    EXPECT_EQ(key_to_hex(bytes, sizeof bytes), "000fa5ff");
}

TEST(KeyText, AcceptsOnlySixtyFourHexDigitsAroundWhiteSpace) {
    const std::string lower(64, 'a');
    const std::string upper = std::string(32, 'F') + std::string(32, '0');
    struct Case {
        const char* name;
        std::string content;
        // The digits expected back, stripped of surrounding white space but with their case
        // unchanged; nullopt means the text is refused.
        std::optional<std::string> key;
    };
    // "one non-hex" and "inner space" (32 + 1 + 31) are both 64 characters long, so a length check
    // alone would let them through. The last two put malformed bytes after 64 good digits, which
    // must refuse the whole text rather than be trimmed.
    const Case cases[] = {
        {"plain", lower, lower},
        {"line end dropped", lower + "\n", lower},
        {"spaces and CRLF", "  " + lower + "\r\n", lower},
        {"unicode spaces", "\u00a0" + lower + "\u3000", lower},
        {"upper case kept", upper, upper},
        {"63 digits", std::string(63, 'a'), std::nullopt},
        {"65 digits", std::string(65, 'a'), std::nullopt},
        {"one non-hex", std::string(63, 'a') + "g", std::nullopt},
        {"inner space", std::string(32, 'a') + " " + std::string(31, 'a'), std::nullopt},
        {"empty", "", std::nullopt},
        {"not UTF-8", lower + "\xff", std::nullopt},
        {"overlong NUL", lower + "\xc0\x80", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(key_from_file_text(c.content), c.key) << c.name;
}

}  // namespace
}  // namespace varnela::msgdb_detail
