// The dial pad of the calls tab, for users with telephony.

/** The dial pad; shown on the calls tab's right side when the user has telephony. */
export function PstnDialer() {
  return <div data-testid="pstn-dialer" />;
}
