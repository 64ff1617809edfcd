#pragma once
// The application handle: a cheap-to-copy set of pointers that every command body and task
// may hold. Everything it points to lives until the process ends.
#include <nlohmann/json.hpp>
#include <string>

namespace varnela {

class MsgDb;
class ApiInflight;
class Downloads;
class Uploads;
class MediaStreams;
struct MediaStats;
class MediaBlocks;
class DroppedFiles;
class VoiceConversions;
class Platform;
class Runtime;

struct App {
    Platform* platform = nullptr;
    Runtime* runtime = nullptr;
    MsgDb* msgdb = nullptr;
    ApiInflight* api_inflight = nullptr;
    Downloads* downloads = nullptr;
    Uploads* uploads = nullptr;
    MediaStreams* media_streams = nullptr;
    MediaStats* media_stats = nullptr;
    MediaBlocks* media_blocks = nullptr;
    DroppedFiles* dropped = nullptr;
    VoiceConversions* voice_conversions = nullptr;

    // Sends an event to every web view (thread-safe).
    void emit(const std::string& event, const nlohmann::json& payload) const;
};

}  // namespace varnela
