// The cache's engine and the system SQLite loaded by another library stay apart.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

extern "C" const char* system_sqlite_version(void);

namespace {

TEST(EngineIsolation, ASharedLibraryKeepsTheSystemSqlite) {
    // Were the cache engine's symbols exported, the library would bind to them instead.
    EXPECT_NE(std::string(system_sqlite_version()), std::string(sqlite3_libversion()));

    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA cipher_version", -1, &st, nullptr), SQLITE_OK);
    EXPECT_EQ(sqlite3_step(st), SQLITE_ROW);
    sqlite3_finalize(st);
    sqlite3_close(db);
}

}  // namespace
