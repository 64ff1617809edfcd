// Record of requests and realtime events that tests read through the control channel.
// Entries are numbered; a reader can wait for the first entry that matches a filter.
export class EventLog {
  constructor(limit = 20000) {
    this.limit = limit;
    this.entries = [];
    this.next = 1;
    this.waiters = new Set();
  }

  add(entry) {
    const e = { n: this.next++, at: new Date().toISOString(), ...entry };
    this.entries.push(e);
    if (this.entries.length > this.limit) this.entries.splice(0, this.entries.length - this.limit);
    for (const w of [...this.waiters]) {
      if (w.match(e)) {
        this.waiters.delete(w);
        clearTimeout(w.timer);
        w.resolve(e);
      }
    }
    return e;
  }

  clear() {
    this.entries = [];
  }

  static matcher(filter = {}) {
    const { since, kind, event, method, path, host, socketId, userId, dir } = filter;
    return (e) =>
      (!since || e.n > Number(since)) &&
      (!kind || e.kind === kind) &&
      (!dir || e.dir === dir) &&
      (!event || e.event === event) &&
      (!method || e.method === method) &&
      (!path || (e.path && (e.path === path || (path.endsWith('*') && e.path.startsWith(path.slice(0, -1)))))) &&
      (!host || e.host === host) &&
      (!socketId || e.socketId === socketId) &&
      (!userId || e.userId === userId);
  }

  query(filter) {
    const m = EventLog.matcher(filter);
    return this.entries.filter(m);
  }

  wait(filter, timeoutMs = 5000) {
    const m = EventLog.matcher(filter);
    const found = this.entries.find(m);
    if (found) return Promise.resolve(found);
    return new Promise((resolve) => {
      const w = { match: m, resolve, timer: null };
      w.timer = setTimeout(() => {
        this.waiters.delete(w);
        resolve(null);
      }, timeoutMs);
      this.waiters.add(w);
    });
  }

  close() {
    for (const w of this.waiters) {
      clearTimeout(w.timer);
      w.resolve(null);
    }
    this.waiters.clear();
  }
}
