#pragma once
// Voice notes recorded by an engine without an MP4 recorder: the recording (Opus in WebM, or any
// audio the demuxers know) becomes the AAC-in-MP4 file peers expect.
#include <cstdint>
#include <functional>
#include <string>

#include "core/app.h"
#include "core/request.h"
#include "core/result.h"

namespace varnela {

// Input bounds: a note lasts at most five minutes; the recording's bytes and the decoded length
// are both capped, so that no input makes the converter allocate without end.
inline constexpr std::size_t kVoiceMaxInputBytes = 24u * 1024u * 1024u;
inline constexpr std::int64_t kVoiceMaxSeconds = 330;
inline constexpr int kVoiceBitRate = 32000;
inline constexpr int kVoiceSampleRate = 48000;

// Converts a recording to mono AAC at 32 kbit/s in an MP4 container. `progress` hears whole
// percents of the input read, rising; the result is the MP4 file's bytes or a failure text.
Result<Bytes> convert_voice_to_m4a(const Bytes& input, const std::function<void(int)>& progress = {});

// The `voice_to_m4a` command: the recording is the raw body; the optional header `x-voice-id`
// names the conversion in its `voice:progress` events ({id, percent}).
Result<Bytes> voice_to_m4a(const App& app, const RawRequest& request);

}  // namespace varnela
