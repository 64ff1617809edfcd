// The realtime core of the main window and its glue to the rest of the interface.
export * from './protocol';
export * from './coreMessage';
export * from './StateMachine';
export * from './HeartbeatManager';
export * from './CircuitBreaker';
export * from './TokenManager';
export * from './ReconnectController';
export * from './WebStorageAdapter';
export * from './MessageQueue';
export type * from './storage';
export * from './MessageOrderManager';
export * from './DeltaSync';
export * from './adapters';
export * from './SocketClient';
export * from './realtimeService';
export * from './callGlue';
export * from './serverEvents';
