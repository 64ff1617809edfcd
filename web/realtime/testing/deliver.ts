// Plays the realtime core's part for the layers above it in unit tests: hands their subscribers
// a server event, or the core's own news, as a running core would.
export { deliverCoreEvent, deliverServerEvent } from '../eventBus';
