// The one owner of the main window's call: the call object it stored last, its collaborators,
// its timers, the observers of every broadcast and command, the telephone module's hooks, and
// the hand-over to the media owner. Its steps store and broadcast the call and move the call
// windows; what the call does next is decided by the transitions, invitations and commands.
import { getState, idleCall, setCall, type CallState, type EndReason } from '../../../store';
import { facesOf } from '../../../conversations';
import { MediaHandover } from './mediaHandover';
import { NamedTimers } from '../shared/namedTimers';
import { clearRingNotification, notifyIncomingCall } from './notifications';
import { resetSignalTracker, touchTracker, trackCallSignal } from './signalTracker';
import { defaultDeps, ignoreFailure, type CallSignalDeps, type Payload } from './signalDeps';

export const SHOW_REBROADCAST_MS = 90;

/** What liveness, the quality report and the tray follow of the call module. */
export interface CallObserver {
  broadcast?(call: CallState): void;
  command?(cmd: string): void;
}

/** What the telephone module adds to the state machine. */
export interface PstnHooks {
  /** Runs before a call ends; true when the telephone module took the end over. */
  beforeEnd(call: CallState, reason: EndReason): boolean;
  /** A call command this module does not know. */
  cmd(cmd: string, options: Payload): void;
  /** Before a telephone call without ICE servers is answered: fetches them within a budget. */
  prefetchIce(callId: string): Promise<void>;
  /** After the realtime connection re-synchronised: what the telephone call still owes the server. */
  resync(): void;
}

const NO_PSTN: PstnHooks = { beforeEnd: () => false, cmd: () => {}, prefetchIce: async () => {}, resync: () => {} };

const CALL_WINDOWS: readonly string[] = ['call-toast', 'call-compact', 'call-video'];

export type CallTimer = 'summary' | 'drop' | 'upgrade' | 'watchdog';

/** The events by which this side tells the server that it is done with a call. */
export type HangUpEvent = 'call:end' | 'call:cancel' | 'call:decline';
type HangUp = { event: HangUpEvent; payload: Payload & { callId: string } };

// The steps are arrow functions, so that they can be handed on and exported one by one.
export class CallSignalCore {
  readonly timers = new NamedTimers<CallTimer>();
  readonly handover = new MediaHandover({
    deps: () => this.collaborators,
    current: () => this.current(),
    rebroadcast: (call) => this.broadcastCallState(call),
    touch: (callId) => this.touchServerSignal(callId),
  });
  pstnHooks: PstnHooks = NO_PSTN;
  // The own invitation that waits for its acknowledgement, and an invitation of its peer held meanwhile.
  inviteInFlight: { callId: string; held: Payload | null } | null = null;
  // The audio call whose upgrade to video was asked for to share the screen.
  screenUpgradeFor: string | null = null;
  private collaborators: CallSignalDeps = defaultDeps();
  private observers: CallObserver[] = [];
  // The call this module stored last; any other value in the store was put there from outside.
  private ownCall: CallState | null = null;
  // The hang-ups the server did not confirm, by call: the connection was down, or died unseen.
  private untold = new Map<string, HangUp>();
  // How often each call window was hidden: a window hidden while it was being placed stays hidden.
  private hides = new Map<string, number>();

  /** Puts the module back to its start: no timers, no handshake, an idle call. */
  readonly reset = (): void => {
    this.timers.stopAll();
    resetSignalTracker();
    this.handover.reset();
    this.screenUpgradeFor = null;
    this.inviteInFlight = null;
    this.ownCall = null;
    this.forgetUntoldHangUps();
    this.collaborators = defaultDeps();
    setCall(idleCall());
  };

  /** Replaces some of the module's collaborators (the main window's wiring, and tests). */
  readonly configure = (overrides: Partial<CallSignalDeps>): void => {
    this.collaborators = { ...this.collaborators, ...overrides };
  };

  /** The module's collaborators, for the parts of the call layer that talk through the same ones. */
  readonly deps = (): CallSignalDeps => this.collaborators;

  /** Hands the telephone module's hooks to the state machine. */
  readonly setPstnHooks = (hooks: PstnHooks): void => {
    this.pstnHooks = hooks;
  };

  readonly current = (): CallState => getState().call;

  readonly myUserId = (): string => getState().me?.userId ?? '';

  readonly stopTimer = (name: CallTimer): void => this.timers.stop(name);

  // ---- broadcasting -----------------------------------------------------------------------------

  /** Sends the whole call to the windows, then updates the tracker and the media-owner hand-over. */
  readonly broadcastCallState = (call: CallState = this.current()): void => {
    if (call.phase !== 'incoming' || call.direction !== 'in') clearRingNotification();
    this.collaborators.broadcast('call:state', broadcastCopy(call));
    trackCallSignal(call, this.collaborators.now());
    for (const observer of [...this.observers]) observer.broadcast?.(call);
    this.handover.track(call);
  };

  /** Adds an observer of every broadcast and call command; gives its removal. */
  readonly observeCalls = (observer: CallObserver): (() => void) => {
    this.observers.push(observer);
    return () => {
      const at = this.observers.indexOf(observer);
      if (at >= 0) this.observers.splice(at, 1);
    };
  };

  /** Tells the observers of a call command, after the command ran. */
  readonly noteCommand = (cmd: string): void => {
    queueMicrotask(() => this.observers.forEach((observer) => observer.command?.(cmd)));
  };

  /** Stores and broadcasts the call. */
  readonly setCall = (call: CallState): void => {
    this.ownCall = call;
    setCall(call);
    this.broadcastCallState(call);
  };

  /** Stores and broadcasts the call with the patch applied; gives the new call. */
  readonly patchCall = (patch: Partial<CallState>): CallState => {
    const next = { ...this.current(), ...patch };
    this.setCall(next);
    return next;
  };

  /**
   * Tells the server that this side is done with a call. A hang-up the server does not confirm is
   * owed until the next re-synchronisation sends it again; settles once the server answered or not.
   */
  readonly tellCallOver = (event: HangUpEvent, payload: Payload & { callId: string }): Promise<void> => {
    const owed = this.untold;
    return this.collaborators.emit(event, payload).then(
      () => void owed.delete(payload.callId),
      () => void owed.set(payload.callId, { event, payload }),
    );
  };

  /** Tells the server that this side is done with the call, as its phase says: cancel, decline or end. */
  readonly hangUp = (call: CallState): Promise<void> | null => {
    if (!call.callId || call.phase === 'idle' || call.phase === 'ended') return null;
    const deviceId = this.collaborators.deviceId();
    if (call.phase === 'outgoing') return this.tellCallOver('call:cancel', { callId: call.callId, deviceId });
    if (call.phase === 'incoming')
      return this.tellCallOver('call:decline', { callId: call.callId, deviceId, reason: 'auto' });
    return this.tellCallOver('call:end', { callId: call.callId });
  };

  /** Sends the owed hang-ups again, once each; gives their sending. */
  readonly retellCallsOver = (): Array<Promise<void>> => {
    const owed = [...this.untold.values()];
    this.untold.clear();
    return owed.map(({ event, payload }) => this.tellCallOver(event, payload));
  };

  /** Forgets the owed hang-ups, also those whose failure is still to come (the session ended). */
  readonly forgetUntoldHangUps = (): void => {
    this.untold = new Map();
  };

  /** Notes that the server showed life for the call. */
  readonly touchServerSignal = (callId: string): void => {
    touchTracker(callId, this.collaborators.now());
  };

  /**
   * Follows store changes made outside this module: a sign-out puts the whole store back, the call
   * included, and the call windows and timers must follow that idle call.
   */
  readonly followStoreCall = (call: CallState): void => {
    const own = this.ownCall;
    if (call === own || call.phase !== 'idle' || !own || own.phase === 'idle') return;
    this.ownCall = call;
    this.stopCallTimers();
    this.broadcastCallState(call);
    this.hideWindows('call-toast', 'call-compact', 'call-video');
  };

  // ---- the call windows -------------------------------------------------------------------------

  /** Shows a call window, then re-broadcasts a call that is not idle once the window is up. */
  readonly showCallWindow = (label: string, focus = true): void => {
    void this.collaborators
      .show(label, focus)
      .then(() =>
        setTimeout(() => {
          if (this.current().phase !== 'idle') this.broadcastCallState();
        }, SHOW_REBROADCAST_MS),
      )
      .catch(ignoreFailure);
  };

  /** Places a call window where it belongs, then shows it unless it was hidden meanwhile. */
  readonly placeAndShow = (label: string, focus = true): void => {
    const hidden = this.hides.get(label) ?? 0;
    void this.collaborators
      .place(label)
      .catch(ignoreFailure)
      .then(() => {
        if ((this.hides.get(label) ?? 0) === hidden) this.showCallWindow(label, focus);
      });
  };

  /** Brings the video window up in place of the compact one. */
  readonly openVideoWindow = (): void => {
    this.hideWindows('call-compact');
    this.placeAndShow('call-video');
  };

  /** Raises the incoming-call notification when the main window is out of sight or locked. */
  readonly announceIncomingCall = (): void => {
    const s = getState();
    if (!s.windowFocused || s.locked || s.osLocked) void notifyIncomingCall(this.current());
  };

  /** Hides the call windows; a failure leaves that window as it was. */
  readonly hideWindows = (...labels: string[]): void => {
    for (const label of labels) {
      this.hides.set(label, (this.hides.get(label) ?? 0) + 1);
      void this.collaborators.hide(label).catch(ignoreFailure);
    }
  };

  /**
   * Main's page started: a first start, or a page that came back after its renderer ended while
   * the call windows' renderer lived on. The call windows hear that it is back; with no call, they
   * are hidden and get the idle call, so that a media owner that outlived the page before lets go
   * of a microphone and a camera that no call holds any more.
   */
  readonly startCallModule = (): void => {
    this.collaborators.broadcast('call:main-ready', null);
    if (this.current().phase !== 'idle') return;
    this.hideWindows(...CALL_WINDOWS);
    this.broadcastCallState();
  };

  /** Stops the timers that belong to one call. */
  readonly stopCallTimers = (): void => {
    this.timers.stopAll();
  };

  /** Stops the call timers, stores and broadcasts the idle call and hides the given windows. */
  readonly goIdle = (...hide: string[]): void => {
    this.stopCallTimers();
    this.setCall(idleCall());
    this.hideWindows(...hide);
  };
}

/**
 * The call object as the windows get it: with the workspace's screen policy, the do-not-disturb
 * flag and the peer's photo (the call windows' renderer has no directory of its own).
 */
export function broadcastCopy(call: CallState): Record<string, unknown> {
  const s = getState();
  const copy: Record<string, unknown> = { ...call };
  const photo = call.pstn ? null : facesOf(s).person(call.peerId);
  if (photo) copy.peerAvatarUrl = photo;
  const policies = s.tenant?.policies as Record<string, unknown> | undefined;
  if (policies) copy.screenSharePolicy = policies.screenShare === 'disabled' ? 'disabled' : 'enabled';
  if (s.myStatus === 'dnd') copy.silent = true;
  return copy;
}

/** The call module of the main window. */
export const callCore = new CallSignalCore();
