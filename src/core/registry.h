#pragma once
// Cancel ids of running work: several entries may share an id; each piece of work removes
// only its own entry when it ends.
#include <mutex>
#include <stop_token>
#include <string>
#include <utility>

namespace varnela {

// Holds one entry in a registry (ApiInflight, Downloads, VoiceConversions) for the life of the work.
template <class Registry>
class Registration {
public:
    Registration(Registry* registry, const std::string& id, std::stop_source source)
        : registry_(registry), id_(id), source_(std::move(source)) {
        if (!registry_) return;
        std::lock_guard lk(registry_->mu);
        registry_->by_id.emplace(id_, source_);
    }
    ~Registration() {
        if (!registry_) return;
        std::lock_guard lk(registry_->mu);
        auto [b, e] = registry_->by_id.equal_range(id_);
        for (auto it = b; it != e; ++it)
            if (it->second == source_) {
                registry_->by_id.erase(it);
                return;
            }
    }
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;

private:
    Registry* registry_;
    std::string id_;
    std::stop_source source_;
};

// Passes a stop of `from` on to `to` for as long as it lives (at once when `from` has fired
// already): work started for a page ends when the page goes.
class StopLink {
public:
    StopLink(const std::stop_token& from, std::stop_source to) : link_(from, Fire{std::move(to)}) {}

private:
    struct Fire {
        std::stop_source to;
        void operator()() { to.request_stop(); }
    };
    std::stop_callback<Fire> link_;
};

// Fires the newest entry under the id that has not been fired yet; `remove` also takes it
// out of the registry. False when there was none.
template <class Registry>
bool cancel_newest(Registry& registry, const std::string& id, bool remove) {
    std::lock_guard lk(registry.mu);
    auto [b, e] = registry.by_id.equal_range(id);
    for (auto it = e; it != b;) {
        --it;
        if (it->second.stop_requested()) continue;
        it->second.request_stop();
        if (remove) registry.by_id.erase(it);
        return true;
    }
    return false;
}

}  // namespace varnela
