// Samples the connection's statistics while it is up: the audio link class it reports, the
// readings for the call's quality report, the relay escalation's triggers, and the video caps that
// follow the measured quality, the path and what is being sent (the camera or the screen).
import type { LinkClass } from '../../../store';
import { readCollectorStats } from './statsCollector';
import {
  captureProfileFor,
  cpuLimitedCaps,
  videoCapsFor,
  withBitrateHeadroom,
  type Quality,
  type VideoSource,
} from '../shared/callDecisions';
import { TAG, type MediaSession } from './mediaSession';

export const SAMPLE_MS = 2_500;

/** What the sampler asks of the owner's other collaborators. */
export interface SamplerLinks {
  /** Whether the link is reported as reconnecting: no samples then. */
  reconnecting(): boolean;
  /** The latest samples are in: the relay escalation may act on them. */
  sampled(): void;
  /** The audio link class changed. */
  report(link: LinkClass): void;
  /** What the video sender carries. */
  source(): VideoSource;
  /** Whether the screen is shared. */
  sharingScreen(): boolean;
}

type Applied = { track: MediaStreamTrack; fps: number };

export class QualitySampler {
  private timer: ReturnType<typeof setInterval> | null = null;
  private appliedCaps: string | null = null;
  private profile: Applied | null = null;
  private screenFps: Applied | null = null;

  constructor(
    private s: MediaSession,
    private links: SamplerLinks,
  ) {}

  /** Samples this connection every few seconds. */
  start(pc: RTCPeerConnection): void {
    this.timer = setInterval(() => void this.sample(pc), SAMPLE_MS);
  }

  /** Stops sampling and forgets the caps of the connection. */
  stop(): void {
    if (this.timer) clearInterval(this.timer);
    this.timer = null;
    this.forget({ profile: true });
  }

  /** Forgets the caps sent last, so that the next pass sets them again; optionally the capture profiles too. */
  forget(also: { profile?: boolean; screenFps?: boolean } = {}): void {
    this.appliedCaps = null;
    if (also.profile) this.profile = null;
    if (also.screenFps) this.screenFps = null;
  }

  private async sample(pc: RTCPeerConnection): Promise<void> {
    if (this.s.pc !== pc || !this.s.live() || this.links.reconnecting()) return;
    const state = pc.iceConnectionState;
    if (state !== 'connected' && state !== 'completed') return;
    let stats: RTCStatsReport;
    try {
      stats = await pc.getStats();
    } catch {
      return;
    }
    if (this.s.pc !== pc) return;
    const r = this.s.quality.sample(stats as never, this.s.deps.now());
    void this.applyCaps();
    if (r.loss === null) return;
    this.collect(stats, r);
    this.links.sampled();
    if (r.audioCommitted) this.links.report(r.audioCommitted);
    if (r.videoCommitted) void this.applyCaps();
  }

  // Hands one sample to the quality collector of the connection.
  private collect(
    stats: RTCStatsReport,
    r: { rtt: number | null; jitter: number | null; loss: number | null; txLoss: number | null },
  ): void {
    const collector = this.s.stats;
    if (!collector) return;
    const reading = readCollectorStats(stats as never);
    collector.noteSample(r.rtt, r.jitter, r.loss);
    if (reading.pair) collector.noteSelectedPair(reading.pair.local, reading.pair.remote, reading.pair.protocol);
    collector.notePerceptual({ ...reading.perceptual, ...(r.txLoss !== null ? { txLoss: r.txLoss } : {}) });
    if (this.links.sharingScreen()) collector.noteScreenSample(reading.screen);
  }

  /** Fits the video sender and its capture to the measured quality. */
  async applyCaps(): Promise<void> {
    const sender = this.s.videoSender;
    const track = sender?.track;
    if (!sender || !track) return;
    const quality = this.s.quality;
    const source = this.links.source();
    const cls: Quality = quality.video.cls;
    const path = quality.path ?? 'direct';
    const cap = quality.limitation === 'cpu' ? cpuLimitedCaps(path, source) : videoCapsFor(cls, path, source);
    if (source === 'screen') {
      const fps = cap.maxFramerate ?? 15;
      if (this.screenFps?.track !== track || this.screenFps.fps !== fps) {
        try {
          await track.applyConstraints({ frameRate: { ideal: fps, max: fps } });
          this.screenFps = { track, fps };
        } catch (error) {
          console.warn(`${TAG} ekran fps applyConstraints:`, error);
        }
      }
    } else {
      const fps = cap.maxFramerate ?? 30;
      if (this.profile?.track !== track || this.profile.fps !== fps) {
        if (!this.profile && fps === 30) this.profile = { track, fps };
        else {
          try {
            await track.applyConstraints(captureProfileFor(cap.maxFramerate));
            this.profile = { track, fps };
          } catch (error) {
            console.warn(`${TAG} yakalama profili applyConstraints:`, error);
          }
        }
      }
    }
    const bitrate = withBitrateHeadroom(cap.maxBitrate);
    // The source may have changed while the capture was being fitted.
    const key = `${bitrate}:${cap.maxFramerate ?? 0}${this.links.source() === 'screen' ? ':screen' : ''}`;
    if (key === this.appliedCaps) return;
    try {
      const params = sender.getParameters();
      if (!params.encodings || params.encodings.length === 0) return;
      for (const e of params.encodings) {
        e.maxBitrate = bitrate;
        if (cap.maxFramerate) e.maxFramerate = cap.maxFramerate;
        else delete e.maxFramerate;
      }
      (params as RTCRtpSendParameters & { degradationPreference?: string }).degradationPreference =
        this.links.source() === 'camera' ? 'maintain-framerate' : 'maintain-resolution';
      await sender.setParameters(params);
      this.appliedCaps = key;
    } catch (error) {
      this.appliedCaps = null;
      console.warn(`${TAG} video cap setParameters:`, error);
    }
  }
}
