#pragma once
// The managed states, created once at start in a fixed order.
#include <memory>

#include "core/app.h"
#include "core/dropped.h"
#include "core/platform.h"
#include "core/runtime.h"
#include "media/media.h"
#include "msgdb/msgdb.h"
#include "net/net.h"
#include "voice/voice.h"

namespace varnela {

struct ManagedStates {
    MsgDb msgdb;
    ApiInflight api_inflight;
    Downloads downloads;
    Uploads uploads;
    MediaStreams media_streams;
    MediaStats media_stats;
    std::unique_ptr<MediaBlocks> media_blocks;
    DroppedFiles dropped;
    VoiceConversions voice_conversions;

    ManagedStates() : media_blocks(MediaBlocks::create()) {}
};

// The application handle over the states; all three outlive every user of the handle.
inline App make_app(ManagedStates& s, Platform& platform, Runtime& runtime) {
    App app;
    app.platform = &platform;
    app.runtime = &runtime;
    app.msgdb = &s.msgdb;
    app.api_inflight = &s.api_inflight;
    app.downloads = &s.downloads;
    app.uploads = &s.uploads;
    app.media_streams = &s.media_streams;
    app.media_stats = &s.media_stats;
    app.media_blocks = s.media_blocks.get();
    app.dropped = &s.dropped;
    app.voice_conversions = &s.voice_conversions;
    return app;
}

}  // namespace varnela
