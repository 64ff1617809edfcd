#pragma once
// Toast notifications: what an identifier means (group, tag, the link a click opens), the text
// escaping for the notification server's markup, and the record of what is shown, kept across
// runs in an owner-only file so that toasts of an earlier run can be withdrawn.
// Display-free.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app.h"
#include "core/platform.h"

namespace varnela {

struct ToastTarget {
    std::string group;  // "varnela:msg", "varnela:task" or "varnela:call"
    std::string tag;    // after the long-tag rule
    std::optional<std::string> link;
    // The conversation a message or task toast belongs to, as its identifier names it; empty for
    // calls and for identifiers whose rest does not parse.
    std::string conversation;
    // What kind of notice it is for the desktop: its freedesktop category and urgency; a ringing
    // call's toast is critical and never times out (it is withdrawn once the call stops ringing).
    std::string category;
    Notification::Urgency urgency = Notification::Urgency::Normal;
    bool persistent = false;
};

// The conversation and sequence of a message rest ("c1:5"), when it parses.
struct MsgToast {
    std::string conv;
    std::uint64_t seq = 0;
};
std::optional<MsgToast> parse_msg_toast_id(std::string_view rest);
struct TaskToast {
    std::string conv, task;
};
std::optional<TaskToast> parse_task_toast_id(std::string_view rest);

// Group, tag, link and kind of an identifier; nothing for an identifier of no known kind.
std::optional<ToastTarget> toast_target(std::string_view id);
// A tag longer than 64 UTF-16 units becomes "h:" and the 16 hex digits of its FNV-1a 64 hash.
std::string toast_tag(std::string_view tag);
std::uint64_t fnv1a64(std::string_view bytes);
std::size_t utf16_length(std::string_view utf8);

// The five characters " & ' < > as entities; everything else unchanged.
std::string markup_escape(std::string_view text);
// Whether a sound was asked for: some character that is not white space.
bool sound_asked(const std::optional<std::string>& sound);
// The caption of a toast's click in the language named (by its primary subtag: "en-GB" is
// English), the default language's where none is named or the interface has no such language.
std::string open_caption(std::string_view language);

// Whether this build sends toasts: not from an executable that runs out of a target/debug or
// target/release folder, nor from one whose folder is unknown.
bool has_toast_identity(const std::optional<std::filesystem::path>& exe);

// Forgets what this process knows of shown toasts, as a new run starts (tests).
void forget_shown_toasts();

// At start: withdraws the toasts that earlier runs left on screen (the server would send their
// clicks to a process that is gone) and drops them from the record; this run's toasts stay.
void withdraw_earlier_toasts(const App& app);

// Reports from the notification server about the toasts of this process (main thread). A
// closing changes the record in memory; its file is written on the runtime's disk workers.
void toast_closed(std::uint32_t server_id);
void toast_clicked(const App& app, std::uint32_t server_id);

}  // namespace varnela
