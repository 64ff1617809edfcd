/* A shared library that uses the system SQLite, as the desktop's web engine does in the same
 * process as the cache. */
const char* sqlite3_libversion(void);

const char* system_sqlite_version(void) { return sqlite3_libversion(); }
