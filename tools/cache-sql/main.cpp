// varnela-cache-sql: SQL on a message cache file, with the engine the cache is built on.
//
//   varnela-cache-sql FILE 'SQL'    runs the statements, then exits (1 after an error)
//   varnela-cache-sql FILE          reads statements from the standard input, line by line
//
// Rows go to the standard output one a line, their values joined by "|" (NULL as nothing);
// an engine error goes to the error stream as "Error: <the engine's text>", and the input
// goes on after it. Between statements, input lines may be the commands ".output FILE"
// (".output" or ".output stdout" for the standard output again) and ".print TEXT". The key is
// given as a statement of its own, as to the cache: PRAGMA key = "x'<64 hex digits>'";
// Output is flushed after each statement and command, so that a program driving the tool
// through a pipe sees each answer as soon as it is made.
#include <sqlite3.h>

#include <cstdio>
#include <iostream>
#include <string>

namespace {

struct Tool {
    sqlite3* db = nullptr;
    FILE* out = stdout;

    ~Tool() {
        set_output("stdout");
        sqlite3_close_v2(db);
    }

    // Runs every statement of `sql`; false after the first error, which is printed.
    bool run(const std::string& sql) {
        const char* at = sql.c_str();
        while (*at != '\0') {
            sqlite3_stmt* stmt = nullptr;
            const char* rest = nullptr;
            if (sqlite3_prepare_v2(db, at, -1, &stmt, &rest) != SQLITE_OK) return failed();
            at = rest;
            if (stmt == nullptr) continue;  // only white space or a comment
            int rc;
            while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) print_row(stmt);
            sqlite3_finalize(stmt);
            if (rc != SQLITE_DONE) return failed();
        }
        std::fflush(out);
        return true;
    }

    // One input line that is a command; false for one this tool does not know.
    bool command(const std::string& line) {
        if (line.rfind(".print", 0) == 0) {
            std::string text = line.size() > 7 ? line.substr(7) : "";
            std::fprintf(out, "%s\n", text.c_str());
            std::fflush(out);
            return true;
        }
        if (line.rfind(".output", 0) == 0) {
            std::string target = line.size() > 8 ? line.substr(8) : "stdout";
            return set_output(target);
        }
        std::fprintf(stderr, "Error: unknown command: %s\n", line.c_str());
        std::fflush(stderr);
        return false;
    }

private:
    void print_row(sqlite3_stmt* stmt) {
        const int n = sqlite3_column_count(stmt);
        for (int i = 0; i < n; ++i) {
            if (i > 0) std::fputc('|', out);
            const auto* text = sqlite3_column_text(stmt, i);
            if (text != nullptr) {
                std::fwrite(text, 1, static_cast<std::size_t>(sqlite3_column_bytes(stmt, i)), out);
            }
        }
        std::fputc('\n', out);
    }

    bool failed() {
        std::fflush(out);
        std::fprintf(stderr, "Error: %s\n", sqlite3_errmsg(db));
        std::fflush(stderr);
        return false;
    }

    bool set_output(const std::string& target) {
        if (out != stdout) std::fclose(out);
        out = stdout;
        if (target == "stdout") return true;
        FILE* f = std::fopen(target.c_str(), "w");
        if (f == nullptr) {
            std::fprintf(stderr, "Error: cannot open \"%s\"\n", target.c_str());
            return false;
        }
        out = f;
        return true;
    }
};

// Feeds the input to the tool: a command line when no statement is pending, else lines
// gathered until they make complete statements.
int read_input(Tool& tool) {
    std::string pending;
    bool ok = true;
    auto blank = [](const std::string& text) { return text.find_first_not_of(" \t\r\n") == std::string::npos; };
    for (std::string line; std::getline(std::cin, line);) {
        if (blank(pending)) pending.clear();
        if (pending.empty() && line.rfind('.', 0) == 0) {
            ok = tool.command(line) && ok;
            continue;
        }
        pending += line;
        pending += '\n';
        if (!sqlite3_complete(pending.c_str())) continue;
        ok = tool.run(pending) && ok;
        pending.clear();
    }
    if (!blank(pending)) ok = tool.run(pending) && ok;
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: varnela-cache-sql FILE ['SQL']\n");
        return 2;
    }
    Tool tool;
    if (sqlite3_open_v2(argv[1], &tool.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "Error: %s\n", tool.db ? sqlite3_errmsg(tool.db) : "cannot open");
        return 1;
    }
    sqlite3_busy_timeout(tool.db, 5000);
    if (argc == 3) return tool.run(argv[2]) ? 0 : 1;
    return read_input(tool);
}
