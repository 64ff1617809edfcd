// The idle lock, its cover, and the activity reported to the realtime server.
export {
  ACTIVITY_POLL_MS,
  IDLE_THRESHOLD_MS,
  LOCK_CHECK_MS,
  followIdle,
  idleActivity,
  isLocked,
  lockIsDue,
  setLocked,
  setOsLocked,
  unlockWithPassword,
  type Activity,
  type UnlockError,
} from './idle';
export { LockScreen, lockVeilClass } from './LockScreen';
