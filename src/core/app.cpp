/*
 * Forwards application events to the platform; without one, they are dropped silently.
 */
#include "app.h"

#include "platform.h"

namespace varnela {

void App::emit(const std::string& event, const nlohmann::json& payload) const {
    if (platform) platform->emit(event, payload);
}

}  // namespace varnela
