#pragma once
// Voice notes recorded by an engine without an MP4 recorder: the recording (Opus in WebM, or any
// audio the demuxers know) becomes the AAC-in-MP4 file peers expect.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <stop_token>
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

// What a conversion answers when it was stopped before its end.
inline constexpr const char* kVoiceCancelled = "the conversion was cancelled";

// Managed state: running conversions by voice id (several may share an id; each removes only
// its own entry when it ends, and a cancel reaches the newest not cancelled yet).
class VoiceConversions {
public:
    std::mutex mu;
    std::multimap<std::string, std::stop_source> by_id;
};

// Converts a recording to mono AAC at 32 kbit/s in an MP4 container. `progress` hears whole
// percents of the input read, rising; the result is the MP4 file's bytes or a failure text.
// A stop of `stop` ends the conversion at its next packet with kVoiceCancelled: no more
// progress, and what was written of the MP4 file is dropped.
Result<Bytes> convert_voice_to_m4a(const Bytes& input, const std::function<void(int)>& progress = {},
                                   std::stop_token stop = {});

// The `voice_to_m4a` command: the recording is the raw body; the optional header `x-voice-id`
// names the conversion in its `voice:progress` events ({id, percent}) and for voice_cancel. A
// fired `page_gone` (the calling page has gone) cancels it as voice_cancel would.
Result<Bytes> voice_to_m4a(const App& app, VoiceConversions& conversions, const RawRequest& request,
                           std::stop_token page_gone = {});

// The `voice_cancel` command: stops the newest running conversion under the id; an id that no
// conversion carries (one that has ended) changes nothing.
void voice_cancel(VoiceConversions& conversions, const std::string& id);

}  // namespace varnela
