// Capturing the microphone or the camera: the stored device first, then the default device, then
// any device, all within one time budget, with a failure that says what went wrong.
import { isCaptureDenial } from '../shared/callDecisions';

export const CAPTURE_BUDGET_MS = 8_000;
export const MIC_CONSTRAINTS: MediaTrackConstraints = {
  echoCancellation: true,
  noiseSuppression: true,
  autoGainControl: true,
};
export const CAMERA_CONSTRAINTS: MediaTrackConstraints = {
  width: { ideal: 1280 },
  height: { ideal: 720 },
  frameRate: { ideal: 30 },
};
export const DEVICE_KEYS = { audio: 'varnela.dev.micId', video: 'varnela.dev.camId', output: 'varnela.dev.outId' };

export type CaptureKind = 'audio' | 'video';
type Tier = 'pref' | 'base' | 'bare';

export class MediaCaptureError extends Error {
  readonly constraintName: string | null;
  readonly noDevice: boolean;
  readonly timedOut: boolean;
  readonly cause: unknown;
  constructor(cause: unknown, noDevice: boolean, timedOut = false) {
    const e = cause as { name?: unknown; message?: unknown; constraint?: unknown; constraintName?: unknown } | null;
    super(typeof e?.message === 'string' && e.message ? e.message : 'medya erişilemedi');
    this.name = typeof e?.name === 'string' && e.name ? e.name : 'Error';
    const constraint = e?.constraint ?? e?.constraintName;
    this.constraintName = typeof constraint === 'string' ? constraint : null;
    this.noDevice = noDevice;
    this.timedOut = timedOut;
    this.cause = cause;
  }
}

export interface CaptureDeps {
  getUserMedia(constraints: MediaStreamConstraints): Promise<MediaStream>;
  enumerateDevices(): Promise<Array<{ kind: string }>>;
}

function browserDeps(): CaptureDeps {
  return {
    getUserMedia: (c) => navigator.mediaDevices.getUserMedia(c),
    enumerateDevices: () => navigator.mediaDevices.enumerateDevices(),
  };
}

/** The stored device id of a kind, or null for the system default. */
export function storedDevice(kind: CaptureKind): string | null {
  try {
    const id = localStorage.getItem(DEVICE_KEYS[kind]);
    return id && id !== 'default' ? id : null;
  } catch {
    return null;
  }
}

function tierConstraints(kind: CaptureKind, tier: Tier, deviceId: string | null): MediaStreamConstraints {
  if (tier === 'bare') return { [kind]: true };
  const base = kind === 'audio' ? MIC_CONSTRAINTS : CAMERA_CONSTRAINTS;
  const track = tier === 'pref' && deviceId ? { ...base, deviceId: { exact: deviceId } } : { ...base };
  return { [kind]: track };
}

function mayTryNext(tier: Tier, name: string): boolean {
  if (isCaptureDenial(name)) return false;
  if (tier === 'pref') return true;
  return tier === 'base' && (name === 'OverconstrainedError' || name === 'ConstraintNotSatisfiedError');
}

class TimeoutError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'TimeoutError';
  }
}

/** Captures one kind through the tiers within the budget; fails with a MediaCaptureError. */
export async function getUserMediaLadder(
  kind: CaptureKind,
  deviceId: string | null,
  deps: CaptureDeps = browserDeps(),
  budgetMs = CAPTURE_BUDGET_MS,
): Promise<MediaStream> {
  const tiers: Tier[] = deviceId ? ['pref', 'base', 'bare'] : ['base', 'bare'];
  const startedAt = Date.now();
  let last: unknown = null;
  for (const tier of tiers) {
    const left = Math.max(0, budgetMs - (Date.now() - startedAt));
    const request = deps.getUserMedia(tierConstraints(kind, tier, deviceId));
    let timer: ReturnType<typeof setTimeout> | null = null;
    const timeout = new Promise<'timeout'>((resolve) => {
      timer = setTimeout(() => resolve('timeout'), left);
    });
    try {
      const result = await Promise.race([request, timeout]);
      if (result === 'timeout') {
        // A request that still succeeds later gives its tracks back at once.
        request.then((s) => s.getTracks().forEach((t) => t.stop())).catch(() => {});
        const cause = new TimeoutError(`getUserMedia ${left} ms bütçesinde sonuçlanmadı (basamak: ${tier})`);
        throw new MediaCaptureError(cause, false, true);
      }
      return result;
    } catch (error) {
      if (error instanceof MediaCaptureError) throw error;
      last = error;
      const name = String((error as { name?: unknown })?.name ?? '');
      if (!mayTryNext(tier, name)) break;
    } finally {
      if (timer) clearTimeout(timer);
    }
  }
  const name = String((last as { name?: unknown })?.name ?? '');
  let noDevice = false;
  if (!isCaptureDenial(name)) {
    try {
      const wanted = kind === 'audio' ? 'audioinput' : 'videoinput';
      noDevice = !(await deps.enumerateDevices()).some((d) => d.kind === wanted);
    } catch {
      noDevice = false;
    }
  }
  throw new MediaCaptureError(last, noDevice);
}

/** Captures the microphone or the camera with the stored choice. */
export function captureMedia(kind: CaptureKind, deviceId: string | null = storedDevice(kind)): Promise<MediaStream> {
  return getUserMediaLadder(kind, deviceId);
}
