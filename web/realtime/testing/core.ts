// The core's own modules, for the end-to-end test that drives the core without the layers above.
export { setIoFactory } from '../SocketClient';
export * as realtimeService from '../realtimeService';
export * as eventBus from '../eventBus';
export type { OrderedMessages } from '../coreEvents';
