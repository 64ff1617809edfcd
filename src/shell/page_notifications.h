#pragma once
// The pages' own notifications (the web Notification API) shown as desktop notifications through
// the notification thread, like the toasts: a click reaches the page's notification, and closing
// on either side closes it on the other.
class QWebEngineProfile;

namespace varnela::shell {

// Makes the profile's pages present their notifications on the desktop (main thread).
void present_page_notifications(QWebEngineProfile* profile);

}  // namespace varnela::shell
