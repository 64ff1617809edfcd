// The process's clock, moved to start at a given moment: a run whose windows are photographed
// needs the same message times and dates on every day it runs. Time still passes at its own pace
// from there, so expiry, ordering and heartbeats behave as they do on the real clock.
const RealDate = Date;

/** Replaces the global Date so that "now" is `iso` when this is called, and counts on from there. */
export function startClockAt(iso) {
  const start = RealDate.parse(iso);
  if (Number.isNaN(start)) throw new Error(`--clock wants an ISO time, got ${iso}`);
  const offset = start - RealDate.now();
  class ShiftedDate extends RealDate {
    constructor(...args) {
      if (args.length === 0) super(RealDate.now() + offset);
      else super(...args);
    }
    static now() {
      return RealDate.now() + offset;
    }
  }
  globalThis.Date = ShiftedDate;
}
