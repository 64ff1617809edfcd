// The conversion of a recorded voice note to AAC in MP4, checked with the ffmpeg tools.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "voice/voice.h"

namespace fs = std::filesystem;
using varnela::Bytes;

namespace {

// Checks the voice converter from end to end, with shell commands making its input and reading its
// output. The fixture synthesizes a sine tone as a WebM recording, hands its bytes to the
// converter, then writes the result back to disk for ffprobe, whose key=value text the tests
// search. Refusals are checked by their exact error text. A command that cannot start gives an
// empty string and its exit status is dropped, so a failed recording shows up only as too few
// bytes.
std::string run(const std::string& cmd) {
    std::string out;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
    return out;
}

Bytes read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

class VoiceConvert : public ::testing::Test {
protected:
    // The process id keeps test processes running at the same time out of each other's files.
    fs::path dir = fs::temp_directory_path() / ("voice_test_" + std::to_string(::getpid()));
    void SetUp() override { fs::create_directories(dir); }
    void TearDown() override { fs::remove_all(dir); }

    // A recording as a web engine makes it: Opus in WebM, mono or stereo, of the given length.
    Bytes recording(double seconds, int channels) {
        const fs::path path = dir / "in.webm";
        // The -y matters because a test may record twice to the same path, and ffmpeg would
        // otherwise not overwrite it.
        run("ffmpeg -v error -y -f lavfi -i sine=frequency=440:sample_rate=48000:duration=" + std::to_string(seconds) +
            " -ac " + std::to_string(channels) + " -c:a libopus -b:a 32k " + path.string());
        return read_file(path);
    }

    // ffprobe's view of an MP4 file: format, codec, channels and duration.
    std::string probe(const Bytes& mp4) {
        const fs::path path = dir / "out.m4a";
        // The temporary stream closes at the end of this statement, so the file is complete before
        // ffprobe opens it.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(mp4.data()), mp4.size());
        return run(
            "ffprobe -v error -show_entries format=format_name,duration:stream=codec_name,channels,sample_rate "
            "-of default=noprint_wrappers=1 " +
            path.string());
    }
};

// Parses the number after the first "key=", so "channels=1" gives 1; a missing key gives -1, which
// no check here accepts.
double field(const std::string& text, const std::string& key) {
    const auto at = text.find(key + "=");
    return at == std::string::npos ? -1 : std::atof(text.c_str() + at + key.size() + 1);
}

}  // namespace

TEST_F(VoiceConvert, OpusInWebmBecomesMonoAacInMp4OfTheSameLength) {
    for (int channels : {1, 2}) {
        const Bytes in = recording(3.0, channels);
        ASSERT_GT(in.size(), 1000u) << "ffmpeg with libopus is needed to make the recording";
        std::vector<int> seen;
        auto out = varnela::convert_voice_to_m4a(in, [&](int p) { seen.push_back(p); });
        ASSERT_TRUE(out) << out.error();
        const std::string info = probe(*out);
        EXPECT_NE(info.find("codec_name=aac"), std::string::npos) << info;
        EXPECT_NE(info.find("format_name=mov,mp4"), std::string::npos) << info;
        EXPECT_EQ(field(info, "channels"), 1) << info;
        EXPECT_EQ(field(info, "sample_rate"), 48000) << info;
        EXPECT_NEAR(field(info, "duration"), 3.0, 0.15) << info;
        // About 32 kbit/s: 12 KB for three seconds, give or take the container and the encoder's rate control.
        EXPECT_LT(out->size(), 24000u);
        // Must stop the test here, since back() on an empty vector is undefined.
        ASSERT_FALSE(seen.empty());
        // Progress may repeat a value but must not fall.
        EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
        EXPECT_EQ(seen.back(), 100);
    }
}

TEST_F(VoiceConvert, RefusesWhatIsNoRecordingOrPassesItsBounds) {
    // The oversized input is one byte past the cap and all zeros, so its expected error also shows
    // that size is checked before content.
    struct Case {
        const char* what;
        Bytes input;
        const char* error;
    } cases[] = {
        {"empty", {}, "the recording is empty"},
        {"not audio", Bytes(4096, 0x41), "the recording cannot be read"},
        {"over the size cap", Bytes(varnela::kVoiceMaxInputBytes + 1, 0), "the recording is too large"},
    };
    for (const Case& c : cases) {
        auto out = varnela::convert_voice_to_m4a(c.input);
        ASSERT_FALSE(out) << c.what;
        EXPECT_EQ(out.error(), c.error) << c.what;
    }
}

TEST_F(VoiceConvert, ANoteLongerThanTheCapIsRefusedBeforeItGrowsFurther) {
    const Bytes in = recording(static_cast<double>(varnela::kVoiceMaxSeconds) + 5, 1);
    ASSERT_GT(in.size(), 1000u);
    auto out = varnela::convert_voice_to_m4a(in);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), "the recording is too long");
}
