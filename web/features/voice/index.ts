// Voice notes: recording with the microphone, the preview, and the player of a bubble.
export * from './recorder';
export { VoiceNotePlayer, Waveform, barsFor, resample, type VoiceFieldsView } from './VoiceNotePlayer';
export { VoiceRecorderPanel } from './VoiceRecorderPanel';
