// Test build only: every microphone, camera and screen track a page captured, so that the
// real-binary tests can see whether any of them is still open after a call ended, however it
// ended. Each page keeps its own list; `window.__varnelaCapturesForTesting()` reads it.

/** One captured track, as the test reads it. */
export interface CapturedTrack {
  kind: string;
  label: string;
  readyState: MediaStreamTrackState;
  enabled: boolean;
}

declare global {
  interface Window {
    __varnelaCapturesForTesting?: () => CapturedTrack[];
  }
}

/** Notes every track the page's captures give, from now on; does nothing without capture. */
export function watchCaptures(): void {
  const devices = typeof navigator !== 'undefined' ? navigator.mediaDevices : undefined;
  if (!devices) return;
  const tracks: MediaStreamTrack[] = [];
  const noted = (stream: MediaStream) => {
    tracks.push(...stream.getTracks());
    return stream;
  };
  const getUserMedia = devices.getUserMedia?.bind(devices);
  if (getUserMedia) devices.getUserMedia = (c) => getUserMedia(c).then(noted);
  const getDisplayMedia = devices.getDisplayMedia?.bind(devices);
  if (getDisplayMedia) devices.getDisplayMedia = (c) => getDisplayMedia(c).then(noted);
  window.__varnelaCapturesForTesting = () =>
    tracks.map((t) => ({ kind: t.kind, label: t.label, readyState: t.readyState, enabled: t.enabled }));
}
