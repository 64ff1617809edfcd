// What the owner sends: the microphone (muted as the call says), the camera of a video call, a
// switch to another device, and the shared screen that takes the camera's place on the video
// sender and gives it back when sharing ends. Capture failures are reported to `main`.
import { getUserMediaLadder, MediaCaptureError, type CaptureKind } from './capture';
import { isCaptureDenial, type VideoSource } from '../shared/callDecisions';
import { TAG, type MediaSession } from './mediaSession';

export const SCREEN_CONSTRAINTS: DisplayMediaStreamOptions = {
  video: { width: { max: 1920 }, height: { max: 1080 }, frameRate: { ideal: 15, max: 15 } },
  audio: false,
};

export interface PermError {
  kind: 'mic' | 'camera';
  denied: boolean;
  noDevice: boolean;
}

/** What the capture asks of the video caps when the sent video changes. */
export interface CapsLink {
  forget(also?: { profile?: boolean; screenFps?: boolean }): void;
  applyCaps(): Promise<void>;
}

export class LocalMedia {
  mediaError: string | null = null;
  permError: PermError | null = null;
  screenSharing = false;
  private current: VideoSource = 'camera';
  private screenTrack: MediaStreamTrack | null = null;
  private camWasOn = false;
  private screenStarting = false;
  // The connection whose camera is being opened: one still opening for an earlier call holds
  // back neither the camera of the next call nor anything of it.
  private camStartingFor: RTCPeerConnection | null = null;

  constructor(
    private s: MediaSession,
    private caps: CapsLink,
  ) {}

  /** What the video sender carries. */
  get source(): VideoSource {
    return this.current;
  }

  /** Forgets the last capture failure. */
  clearErrors(): void {
    this.mediaError = null;
    this.permError = null;
  }

  /** Tells `main` and the window that a capture failed, and why. */
  reportCaptureFailure(kind: CaptureKind, error: unknown): void {
    const e = error instanceof MediaCaptureError ? error : new MediaCaptureError(error, false);
    const denied = isCaptureDenial(e.name);
    const noDevice = !denied && e.noDevice;
    this.mediaError = e.message;
    this.permError = { kind: kind === 'audio' ? 'mic' : 'camera', denied, noDevice };
    this.s.deps.emit('media:error', {
      callId: this.s.callId,
      kind: kind === 'audio' ? 'mic' : 'camera',
      denied,
      errName: e.name,
      noDevice,
    });
    this.s.changed();
  }

  /** Mutes or unmutes the microphone as the call says. */
  applyMute(): void {
    const muted = this.s.call?.muted === true;
    for (const t of this.s.local?.getAudioTracks() ?? []) t.enabled = !muted;
  }

  /** Turns the camera on or off as the call says, unless the screen is shared. */
  followCamera(): void {
    const call = this.s.call;
    if (!this.s.pc || !call || (call.phase !== 'connecting' && call.phase !== 'active') || this.current !== 'camera')
      return;
    const hasVideo = (this.s.local?.getVideoTracks().length ?? 0) > 0;
    if (call.kind === 'video' && call.camOn && !hasVideo) void this.startCamera();
    else if ((!call.camOn || call.kind !== 'video') && hasVideo) this.stopCamera();
  }

  private async startCamera(): Promise<void> {
    const s = this.s;
    const pc = s.pc;
    if (!pc || this.camStartingFor === pc) return;
    this.camStartingFor = pc;
    try {
      const stream = await s.deps.capture('video');
      const track = stream.getVideoTracks()[0];
      const call = s.call;
      // A share that began meanwhile holds the video sender: the call's camOn may not say so yet.
      const screenMeanwhile = this.current !== 'camera' || this.screenStarting;
      if (!track || s.pc !== pc || !s.live() || !call?.camOn || call.kind !== 'video' || screenMeanwhile) {
        stream.getTracks().forEach((t) => t.stop());
        return;
      }
      s.local?.addTrack(track);
      await this.sendVideo(track);
      this.caps.forget();
      void this.caps.applyCaps();
    } catch (error) {
      if (s.pc === pc && s.live()) this.reportCaptureFailure('video', error);
    } finally {
      if (this.camStartingFor === pc) this.camStartingFor = null;
      s.changed();
    }
  }

  // The video sender of the offer, a free video transceiver of the peer's offer, or a new one.
  private async sendVideo(track: MediaStreamTrack): Promise<void> {
    const s = this.s;
    const pc = s.pc;
    if (!pc) return;
    if (s.videoSender) {
      await s.videoSender.replaceTrack(track);
      return;
    }
    if (!pc.remoteDescription) return;
    const free = pc.getTransceivers().find((t) => t.receiver.track?.kind === 'video' && !t.sender.track);
    if (free) {
      free.direction = 'sendrecv';
      s.videoSender = free.sender;
      await free.sender.replaceTrack(track);
      return;
    }
    const added = pc.addTransceiver(track, { direction: 'sendrecv', streams: s.local ? [s.local] : [] });
    s.videoSender = added.sender;
  }

  private stopCamera(): void {
    void this.s.videoSender?.replaceTrack(null).catch(() => {});
    for (const t of this.s.local?.getVideoTracks() ?? []) {
      t.stop();
      this.s.local?.removeTrack(t);
    }
    this.s.changed();
  }

  /** Captures the microphone again (and the camera of a video call) after a failure. */
  async retryMedia(): Promise<void> {
    const s = this.s;
    if (!s.live()) return;
    this.clearErrors();
    s.changed();
    if ((s.local?.getAudioTracks().length ?? 0) === 0) {
      const pc = s.pc;
      try {
        const stream = await s.deps.capture('audio');
        const track = stream.getAudioTracks()[0];
        if (s.pc !== pc || !track) {
          stream.getTracks().forEach((t) => t.stop());
          return;
        }
        track.enabled = !s.call?.muted;
        s.local?.addTrack(track);
        await s.audioSender?.replaceTrack(track);
      } catch (error) {
        if (s.pc === pc && s.live()) this.reportCaptureFailure('audio', error);
        return;
      }
    }
    this.followCamera();
  }

  /** Switches the microphone or the camera to another device. */
  async switchDevice(kind: CaptureKind, deviceId: string): Promise<void> {
    const s = this.s;
    if (!s.live()) return;
    // While the screen is shared the stored choice only applies when the camera comes back.
    if (kind === 'video' && (this.current !== 'camera' || this.screenStarting)) return;
    if (kind === 'video' && (s.local?.getVideoTracks().length ?? 0) === 0) return;
    const pc = s.pc;
    try {
      const stream = await getUserMediaLadder(kind, deviceId);
      const track = kind === 'audio' ? stream.getAudioTracks()[0] : stream.getVideoTracks()[0];
      if (s.pc !== pc || !s.live() || !track || (kind === 'video' && this.current !== 'camera')) {
        stream.getTracks().forEach((t) => t.stop());
        return;
      }
      if (kind === 'audio') track.enabled = !s.call?.muted;
      await (kind === 'audio' ? s.audioSender : s.videoSender)?.replaceTrack(track);
      for (const old of s.local?.getTracks().filter((t) => t.kind === kind) ?? []) {
        old.stop();
        s.local?.removeTrack(old);
      }
      s.local?.addTrack(track);
      s.changed();
    } catch (error) {
      console.warn(`${TAG} switchTrack:`, error);
    }
  }

  /** Shares the screen in place of the camera; true when sharing. */
  async startScreenShare(): Promise<boolean> {
    const s = this.s;
    const call = s.call;
    if (!s.pc || !call || (call.phase !== 'connecting' && call.phase !== 'active') || call.kind !== 'video')
      return false;
    if (this.screenStarting) return false;
    if (this.screenSharing) return true;
    if (!s.deps.getDisplayMedia) return false;
    this.screenStarting = true;
    const pc = s.pc;
    try {
      const stream = await s.deps.getDisplayMedia(SCREEN_CONSTRAINTS);
      const track = stream.getVideoTracks()[0];
      if (!track) return false;
      if (s.pc !== pc || s.call?.callId !== call.callId) {
        stream.getTracks().forEach((t) => t.stop());
        return false;
      }
      track.contentHint = 'detail';
      const cams = s.local?.getVideoTracks() ?? [];
      // A camera still opening was wanted on as much as one that sends.
      this.camWasOn = cams.length > 0 || this.camStartingFor === pc;
      for (const t of cams) {
        t.stop();
        s.local?.removeTrack(t);
      }
      s.local?.addTrack(track);
      this.screenTrack = track;
      this.current = 'screen';
      this.caps.forget({ profile: true, screenFps: true });
      await this.sendVideo(track);
      track.onended = () => this.stopScreenShare('track-ended');
      s.stats?.noteScreenStart(s.deps.now());
      this.screenSharing = true;
      void this.caps.applyCaps();
      s.deps.emit('media:screen', { callId: s.callId, on: true });
      return true;
    } catch {
      return false;
    } finally {
      this.screenStarting = false;
      s.changed();
    }
  }

  /** Stops sharing the screen; the camera comes back unless the call ended. */
  stopScreenShare(reason: 'user' | 'track-ended' | 'call-ended' = 'user'): void {
    const s = this.s;
    const track = this.screenTrack;
    if (!track) return;
    s.stats?.noteScreenStop(s.deps.now(), reason);
    track.onended = null;
    track.stop();
    s.local?.removeTrack(track);
    this.screenTrack = null;
    this.current = 'camera';
    this.screenSharing = false;
    this.caps.forget({ screenFps: true });
    if (reason !== 'call-ended') {
      void s.videoSender?.replaceTrack(null).catch(() => {});
      s.deps.emit('media:screen', { callId: s.callId, on: false, reason, restoreCam: this.camWasOn });
    }
    s.changed();
  }
}
