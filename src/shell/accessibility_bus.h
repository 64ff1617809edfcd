// The accessibility bus's status, asked before the toolkit starts, so that the windows' thread
// never waits on a service that does not answer.
#pragma once

#include <memory>

namespace varnela::shell {

class AccessibilityBusCheck {
public:
    // Starts asking the session bus, on a thread of its own, whether the accessibility bus is
    // there and whether accessibility is on. Nothing is asked when the user has already told the
    // toolkit to keep its bridge on.
    static AccessibilityBusCheck start();

    // Waits for that answer for a short bound at most, then sets the toolkit up (before the
    // application object): when accessibility is on, or the service does not answer within the
    // bound, the toolkit's bridge is told to skip its own blocking reads of the service's status
    // (a screen reader still gets the bridge; a service that never answers gets one call that
    // waits on no thread). Call it once, before any thread that reads the environment starts.
    void settle();

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace varnela::shell
