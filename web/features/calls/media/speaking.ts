// Tells `main` whether the peer is speaking, from the level of the remote audio.
export const SPEAKING_MS = 250;
export const SPEAKING_RMS = 0.04;

export class SpeakingDetector {
  private state: { ctx: AudioContext; timer: ReturnType<typeof setInterval> } | null = null;

  /** `changed` hears each change between speaking and silent. */
  constructor(private changed: (speaking: boolean) => void) {}

  /** Listens to the remote stream, in place of any stream listened to before. */
  start(remote: MediaStream | null): void {
    this.stop();
    try {
      if (!remote || typeof AudioContext === 'undefined') return;
      const ctx = new AudioContext();
      void ctx.resume().catch(() => {});
      const analyser = ctx.createAnalyser();
      analyser.fftSize = 512;
      ctx.createMediaStreamSource(remote).connect(analyser);
      const buf = new Uint8Array(analyser.fftSize);
      let last = false;
      const timer = setInterval(() => {
        analyser.getByteTimeDomainData(buf);
        let sum = 0;
        for (const v of buf) sum += ((v - 128) / 128) ** 2;
        const speaking = Math.sqrt(sum / buf.length) > SPEAKING_RMS;
        if (speaking === last) return;
        last = speaking;
        this.changed(speaking);
      }, SPEAKING_MS);
      this.state = { ctx, timer };
    } catch {
      // no speaking indicator then
    }
  }

  /** Stops listening. */
  stop(): void {
    const s = this.state;
    this.state = null;
    if (!s) return;
    clearInterval(s.timer);
    void s.ctx.close().catch(() => {});
  }
}
