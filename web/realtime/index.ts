// The realtime core of the main window, as the rest of the interface uses it. This is what the
// layers above use of it; the core's classes, its policies and its adapters stay inside the
// folder, and its tests reach them directly.

// The core of the signed-in session: started by the sign-in's bootstrap, stopped at the sign-out.
export { getRealtimeClient, startRealtime, stopRealtime, type RealtimeSources } from './realtimeService';

// Hearing the core: a feature subscribes to a server event, or to the core's own news, in the
// file that handles it; the events' tables give each its payload and how many may hear it.
export { onCoreEvent, onServerEvent } from './eventBus';
export { CALL_EVENTS, PSTN_EVENTS, RTC_EVENTS } from './serverEvents';
export type {
  ConvMetaEvent,
  DirectReceipt,
  GroupReceipt,
  ReactionEvent,
  ReadSyncEvent,
  Receipt,
  SettingsSyncEvent,
  TypingEvent,
} from './serverEvents';
export type { ConnectionStatus, PresenceEntry } from './socketTypes';

// Telling the server: client events by their delivery policy (typed by the table of client
// events), the call's media state, a deletion, and the activity state the heartbeat reports.
export { deleteMessageRealtime, emitCallMedia, realtimeEmit, setRealtimeActivity } from './realtimeService';
export type { CallMediaPayload, ClientEvents, EmittedEvent } from './clientEvents';
export { MAX_REPORT_BYTES, NotConnectedError, SOCKET_CORE_VERSION, type AckEnvelope } from './protocol';

// The outbox: my messages, sent in order and durably, and withdrawn before they go out.
export { sendRealtimeMessage, withdrawRealtimeConversation, withdrawRealtimeMessage } from './realtimeService';
export type { EnqueueInput, MessageAck } from './MessageQueue';
export type { QueuedMessage } from './storage';

// The sync cursors of each conversation, which the conversation layer moves as it reads history.
export {
  getUpdateCursor,
  noteContiguousSeqs,
  notePageCursor,
  noteUpdateCursor,
  seedCursorIfEmpty,
  seedOrderFromCursor,
} from './realtimeService';

// The message record the core, the cache and the conversation layer share, and its REST mapping.
export { toCoreMessage, type CoreMessage } from './coreMessage';
