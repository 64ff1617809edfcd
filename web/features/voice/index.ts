// Voice notes: recording with the microphone, the preview, and the player of a bubble. This is
// what the composer and the message bubbles use of it; the rest stays inside.

// Whether this engine can record, and the file a recording is sent as.
export { voiceFileOf, voiceSupported } from './recorder';

// The views: the recorder's panel in the composer and the player of a bubble.
export { VoiceRecorderPanel } from './VoiceRecorderPanel';
export { VoiceNotePlayer } from './VoiceNotePlayer';
