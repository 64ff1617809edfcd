#pragma once
// What the core asks of the desktop it runs on. The GTK shell implements it for real; the
// headless command harness implements it without windows. Methods may be called from any
// thread unless they say otherwise.
#include <nlohmann/json.hpp>
#include <string>

namespace varnela {

class Platform {
public:
    virtual ~Platform() = default;
    // Delivers an event to every web view.
    virtual void emit(const std::string& event, const nlohmann::json& payload) = 0;
    // Asks the event loop to end the process with this exit code.
    virtual void request_exit(int code) = 0;
};

}  // namespace varnela
