// Where the interface hears the realtime core: a feature subscribes to a server event, or to one
// of the core's own, in the file that handles it, typed from the events' tables. An event with one
// owner refuses a second subscription at once, so no handler silently takes another's place; one
// that many may hear reaches each in the order subscribed. Nothing overtakes what came before it:
// a subscriber that holds what it heard for a batch is asked to hand it on before any other event
// is delivered.
import type { SessionLife } from '../session';
import { CORE_EVENTS, type CoreEventName, type CoreEvents } from './coreEvents';
import { SERVER_EVENTS, type Owners, type ServerEvents, type SubscribedServerEvent } from './serverEvents';

/** How a subscription is made. */
export interface SubscribeOptions {
  // The session it is made for: the session's end removes it.
  life?: SessionLife;
  // Hands on what the subscriber holds back for a batch; runs before any other event is delivered.
  handOn?: () => void;
}

type Heard = ServerEvents & CoreEvents;
type Name = SubscribedServerEvent | CoreEventName;

interface Subscriber {
  event: Name;
  handler: (payload: never) => void;
  handOn?: () => void;
}

// Per window: the features subscribe once for the window's life, the conversation layer for each
// session, whose end removes its subscriptions.
let subscribers: Subscriber[] = [];

function ownersOf(event: Name): Owners {
  return event in CORE_EVENTS
    ? CORE_EVENTS[event as CoreEventName].owners
    : SERVER_EVENTS[event as SubscribedServerEvent].owners;
}

function subscribe<E extends Name>(
  event: E,
  handler: (payload: Heard[E]) => void,
  options: SubscribeOptions,
): () => void {
  if (ownersOf(event) === 'one' && subscribers.some((s) => s.event === event))
    throw new Error(`realtime event '${event}' already has its one owner`);
  const entry: Subscriber = { event, handler, handOn: options.handOn };
  subscribers = [...subscribers, entry];
  const off = () => {
    subscribers = subscribers.filter((s) => s !== entry);
  };
  options.life?.onEnd(off);
  return off;
}

/** Subscribes to a server event; returns the unsubscribe. */
export function onServerEvent<E extends SubscribedServerEvent>(
  event: E,
  handler: (payload: ServerEvents[E]) => void,
  options: SubscribeOptions = {},
): () => void {
  return subscribe(event, handler, options);
}

/** Subscribes to something the core itself tells; returns the unsubscribe. */
export function onCoreEvent<E extends CoreEventName>(
  event: E,
  handler: (payload: CoreEvents[E]) => void,
  options: SubscribeOptions = {},
): () => void {
  return subscribe(event, handler, options);
}

/** Whether anyone hears the event now. */
export function isHeard(event: Name): boolean {
  return subscribers.some((s) => s.event === event);
}

/** Has every subscriber that holds a batch back hand it on, but those of `except`. */
export function handOnHeld(except?: Name): void {
  for (const s of subscribers) if (s.handOn && s.event !== except) s.handOn();
}

function deliver(event: Name, payload: unknown): void {
  handOnHeld(event);
  for (const s of subscribers.filter((entry) => entry.event === event)) {
    try {
      (s.handler as (payload: unknown) => void)(payload);
    } catch (error) {
      console.error(`[realtime] handler of '${event}' failed:`, error);
    }
  }
}

/** Hands a server event to its subscribers. */
export function deliverServerEvent<E extends SubscribedServerEvent>(event: E, payload: ServerEvents[E]): void {
  deliver(event, payload);
}

/** Hands something the core tells to its subscriber. */
export function deliverCoreEvent<E extends CoreEventName>(event: E, payload: CoreEvents[E]): void {
  deliver(event, payload);
}
