/*
 * Gives networking entry points that do no work: calls that return a Result fail at once through
 * na(), and calls that return nothing leave their arguments untouched.
 */
#include "net/net.h"

namespace varnela {
namespace {
// The Err converts to whichever Result type the caller returns, so one helper serves them with the
// same text.
Err na() { return fail("not available yet"); }
}  // namespace

void load_host_pin(const App&) {}
Result<Bytes> api_fetch(const App&, ApiInflight&, const std::string&, const std::string&,
                        const HeaderMap&, const std::optional<std::string>&, bool,
                        const std::optional<std::string>&) {
    return na();
}
// As api_fetch fails at once, it leaves no fetch in flight for this to cancel.
void api_fetch_cancel(ApiInflight&, const std::string&) {}
Result<std::string> host_pin_login_target(const std::string&) { return na(); }
Result<std::string> host_pin_session_set(const App&, const std::string&) { return na(); }
void host_pin_clear(const App&) {}
Result<std::optional<std::string>> download_to_file(const App&, Downloads&, const std::string&,
                                                    const std::string&, const std::string&,
                                                    const HeaderMap&) {
    return na();
}
void download_cancel(Downloads&, const std::string&) {}
Result<std::uint64_t> upload_to_url(const App&, const RawRequest&) { return na(); }

}  // namespace varnela
