// What the task data of one session keeps beside the store: the request gates, the turns of every
// change, the reads of done pages and the counts timer. It is made at the session's first use and
// dropped at its end, so an answer that comes for an ended session finds its object dead.
import { sessionOwned, type SessionLife } from '../../session';
import { createKeyedGate } from './gate';
import { COUNTS_DEBOUNCE_MS } from './taskRecords';

/** The fields of a task that changes set; a turn names the ones its change writes. */
export type TaskField = 'status' | 'title' | 'description' | 'dueDate' | 'assignee';
export const STATUS_FIELDS: readonly TaskField[] = ['status'];
export const ALL_FIELDS: readonly TaskField[] = ['status', 'title', 'description', 'dueDate', 'assignee'];

export interface TaskTurn {
  /** No later change of the task started, and the session stands. */
  latest(): boolean;
  /** No later change of any field this one writes started, and the session stands. */
  latestFor(): boolean;
}

export class TaskSession {
  readonly chatGate = createKeyedGate();
  readonly meGate = createKeyedGate();
  private lastTurn = 0;
  private readonly taskTurns = new Map<string, number>();
  private readonly fieldTurns = new Map<string, number>();
  private readonly doneReads = new Map<string, number>();
  private doneAll = 0;
  private countsTimer: ReturnType<typeof setTimeout> | null = null;

  constructor(readonly life: SessionLife) {
    life.onEnd(() => {
      this.chatGate.invalidate();
      this.meGate.invalidate();
    });
  }

  /** The turn number of the last change started; a read taken now compares against it. */
  get turn(): number {
    return this.lastTurn;
  }

  /** A change of `fields` of the task starts now. */
  takeTurn(taskId: string, fields: readonly TaskField[]): TaskTurn {
    const turn = ++this.lastTurn;
    this.taskTurns.set(taskId, turn);
    for (const field of fields) this.fieldTurns.set(`${taskId}\u0000${field}`, turn);
    return {
      latest: () => this.life.alive && this.taskTurns.get(taskId) === turn,
      latestFor: () =>
        this.life.alive && fields.every((field) => this.fieldTurns.get(`${taskId}\u0000${field}`) === turn),
    };
  }

  /** Whether the task was changed here after the turn `since`. */
  changedSince(taskId: string, since: number): boolean {
    return (this.taskTurns.get(taskId) ?? 0) > since;
  }

  /** A check that stays true while the task is not changed here and the session stands. */
  unchangedFromNow(taskId: string): () => boolean {
    const start = this.lastTurn;
    return () => this.life.alive && !this.changedSince(taskId, start);
  }

  /**
   * A read of a chat's done tasks starts: it may store its page only while no later read of that
   * chat started and its tasks were not invalidated, so a page read before never replaces a newer one.
   */
  doneRead(convId: string): () => boolean {
    const read = (this.doneReads.get(convId) ?? 0) + 1;
    this.doneReads.set(convId, read);
    const all = this.doneAll;
    return () => this.life.alive && this.doneAll === all && this.doneReads.get(convId) === read;
  }

  /** Forgets what every running read of done tasks (of one chat, or of all) would store. */
  invalidateDone(convId?: string): void {
    if (convId === undefined) this.doneAll += 1;
    else this.doneReads.set(convId, (this.doneReads.get(convId) ?? 0) + 1);
  }

  /** Runs `fn` 400 ms after the last call; the end of the session clears it. */
  scheduleCounts(fn: () => void): void {
    if (this.countsTimer) clearTimeout(this.countsTimer);
    this.countsTimer = this.life.setTimeout(() => {
      this.countsTimer = null;
      fn();
    }, COUNTS_DEBOUNCE_MS);
  }
}

/** The current session's task state. */
export const taskSession = sessionOwned((life) => new TaskSession(life));
