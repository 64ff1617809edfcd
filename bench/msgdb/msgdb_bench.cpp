// Message cache benchmark: upsert throughput in 200-row batches, and the latency of
// msgdb_latest_page and msgdb_search at growing cache sizes, each beside the same statements run
// by the project's SQL tool on the same engine (`varnela-cache-sql`) in the same run: the queries
// on the same file, the writes (the same rows) on copies of it.
//
//   msgdb_bench [--sizes 10000,100000,1000000] [--queries 50] [--repeat 3] [--convs 1000]
//               [--keep]
//   msgdb_bench --quick        (sizes 10000,100000; 30 queries, each run 3 times)
//
// Each figure is the median and 95th percentile over `queries` random queries; each query's
// time is the mean of `repeat` runs of it, on both sides.
#include <fcntl.h>
#include <stdlib.h>
#include <time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "msgdb/msgdb.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using varnela::MsgRowIn;

constexpr std::size_t kBatch = 200;
constexpr std::int64_t kPage = 50;
constexpr std::int64_t kSearchLimit = 80;

struct Options {
    std::vector<std::int64_t> sizes{10000, 100000, 1000000};
    int queries = 50;
    int convs = 1000;
    int repeat = 3;
    std::size_t prefix = 3;
    bool keep = false;
    bool scatter = false;
    std::string home;
};

Options parse_options(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::cerr << a << " needs a value\n";
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--quick") {
            o.sizes = {10000, 100000};
            o.queries = 30;
            o.repeat = 3;
        } else if (a == "--sizes") {
            o.sizes.clear();
            std::stringstream ss(next());
            for (std::string part; std::getline(ss, part, ',');) o.sizes.push_back(std::stoll(part));
            std::sort(o.sizes.begin(), o.sizes.end());
        } else if (a == "--queries") {
            o.queries = std::stoi(next());
        } else if (a == "--repeat") {
            o.repeat = std::max(1, std::stoi(next()));
        } else if (a == "--convs") {
            o.convs = std::stoi(next());
        } else if (a == "--prefix") {
            o.prefix = static_cast<std::size_t>(std::max(1, std::stoi(next())));
        } else if (a == "--keep") {
            o.keep = true;
        } else if (a == "--scatter") {
            o.scatter = true;
        } else if (a == "--home") {
            o.home = next();
        } else {
            std::cerr << "usage: msgdb_bench [--quick] [--sizes a,b,c] [--queries n] [--repeat n] "
                         "[--convs n] [--prefix n] [--keep] [--scatter] [--home dir]\n";
            std::exit(2);
        }
    }
    return o;
}

// Words with and without Turkish letters; message bodies are drawn from them.
std::vector<std::string> make_vocabulary(std::mt19937_64& rng) {
    static const char* kSyllables[] = {"ka", "çe", "mi", "ğa", "lo", "şu", "te", "ne", "rı", "ba",
                                       "dö", "sü", "ya", "ko", "le", "ci", "ma", "tu", "öz", "ar"};
    std::uniform_int_distribution<int> syl(0, std::size(kSyllables) - 1);
    std::uniform_int_distribution<int> len(2, 4);
    std::vector<std::string> words;
    for (int i = 0; i < 5000; ++i) {
        std::string w;
        for (int n = len(rng); n > 0; --n) w += kSyllables[syl(rng)];
        words.push_back(std::move(w));
    }
    return words;
}

// The length in bytes of the first `chars` characters of UTF-8 text.
std::size_t utf8_prefix_bytes(const std::string& text, std::size_t chars) {
    std::size_t at = 0;
    for (std::size_t n = 0; at < text.size() && n < chars; ++n) {
        ++at;
        while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
    }
    return at;
}

class Generator {
public:
    // With `scatter`, each batch is sent at a time of its own drawn at random, as when the history
    // of one conversation after another is back-filled; else every row is newer than those before.
    Generator(int convs, std::uint64_t seed, bool scatter) : rng_(seed), next_seq_(convs, 1), scatter_(scatter) {
        words_ = make_vocabulary(rng_);
    }

    std::vector<MsgRowIn> batch(std::int64_t first, std::size_t n) {
        std::vector<MsgRowIn> rows;
        rows.reserve(n);
        std::uniform_int_distribution<std::size_t> conv(0, next_seq_.size() - 1);
        std::uniform_int_distribution<std::size_t> word(0, words_.size() - 1);
        std::uniform_int_distribution<int> count(3, 12);
        for (std::size_t i = 0; i < n; ++i) {
            std::int64_t k = first + static_cast<std::int64_t>(i);
            std::size_t c = conv(rng_);
            MsgRowIn r;
            r.id = "msg-" + std::to_string(k);
            r.conv_id = conv_name(c);
            r.seq = next_seq_[c]++;
            r.sender_id = "user-" + std::to_string(k % 97);
            r.type = "text";
            char sent[40];
            if (scatter_) {
                // A bijection of the batch's number, so that times stay distinct.
                const auto batch_time =
                    static_cast<std::uint32_t>(static_cast<std::uint64_t>(k) / kBatch * 2654435761u);
                std::snprintf(sent, sizeof sent, "2024-01-01T00:00:00.%010u%03lluZ", batch_time,
                              static_cast<unsigned long long>(k) % kBatch);
            } else {
                std::snprintf(sent, sizeof sent, "2024-01-01T00:00:00.%09lldZ", static_cast<long long>(k));
            }
            r.sent_at = sent;
            for (int w = count(rng_); w > 0; --w) {
                if (!r.body.empty()) r.body += ' ';
                r.body += words_[word(rng_)];
            }
            r.body_norm = r.body;
            r.wire = "{\"id\":\"" + r.id + "\",\"conversationId\":\"" + r.conv_id +
                     "\",\"seq\":" + std::to_string(r.seq) + ",\"senderId\":\"" + r.sender_id +
                     "\",\"type\":\"text\",\"text\":\"" + r.body + "\",\"createdAt\":\"" + r.sent_at + "\"}";
            rows.push_back(std::move(r));
        }
        return rows;
    }

    // A search expression as the web interface builds it: one token, the first `chars`
    // characters of a word (never part of a letter), as a quoted prefix.
    std::string search_expression(std::size_t chars) {
        std::uniform_int_distribution<std::size_t> word(0, words_.size() - 1);
        const std::string& w = words_[word(rng_)];
        return "\"" + w.substr(0, utf8_prefix_bytes(w, chars)) + "\"*";
    }
    std::string random_conv() {
        std::uniform_int_distribution<std::size_t> conv(0, next_seq_.size() - 1);
        return conv_name(conv(rng_));
    }

private:
    static std::string conv_name(std::size_t c) { return "conv-" + std::to_string(c); }

    std::mt19937_64 rng_;
    std::vector<std::int64_t> next_seq_;
    std::vector<std::string> words_;
    bool scatter_ = false;
};

struct Spread {
    double median = 0;
    double p95 = 0;
};

Spread spread(std::vector<double> ms) {
    if (ms.empty()) return {};
    std::sort(ms.begin(), ms.end());
    auto at = [&](double q) {
        std::size_t i = static_cast<std::size_t>(q * static_cast<double>(ms.size() - 1) + 0.5);
        return ms[i];
    };
    return {at(0.5), at(0.95)};
}

// CPU time of the calling thread, in milliseconds: on a loaded machine it shows the work the
// cache did apart from the waits for the disk and for a processor.
double thread_cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

std::string sql_quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        out += c;
        if (c == '\'') out += '\'';
    }
    return out + "'";
}

// One SQL tool process on the cache file, keyed, fed statements through a pipe. Each
// timed piece of SQL is followed by a marker line; the time runs from writing the SQL to
// reading the marker back, so it includes one pipe round trip (tens of microseconds).
class ToolSession {
public:
    ToolSession(const fs::path& db, const std::string& key) {
        int in[2], out[2];
        // Close-on-exec, so that a later session's tool holds no end of this one's pipes (it
        // would keep this tool's input open past the session's end).
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            dup2(out[1], 2);
            close(in[1]);
            close(out[0]);
            // The tool flushes after each statement and command, so each marker arrives at once.
            execl(VARNELA_CACHE_SQL, VARNELA_CACHE_SQL, db.c_str(), nullptr);
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        in_ = in[1];
        out_ = fdopen(out[0], "r");
        ok_ = pid_ > 0 && time_ms("PRAGMA key = \"x'" + key +
                                  "'\";\n"
                                  "SELECT count(*) FROM sqlite_master;\n") >= 0;
    }
    ~ToolSession() {
        if (in_ >= 0) close(in_);
        if (out_ != nullptr) fclose(out_);
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
    }
    ToolSession(const ToolSession&) = delete;
    ToolSession& operator=(const ToolSession&) = delete;

    bool ok() const { return ok_; }

    // Runs `sql` with its results discarded; milliseconds until it finished, or -1 on an error.
    double time_ms(const std::string& sql) {
        std::string text = ".output /dev/null\n" + sql + "\n.output stdout\n.print @@\n";
        auto t0 = Clock::now();
        if (write(in_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return -1;
        bool failed = false;
        char line[4096];
        while (fgets(line, sizeof line, out_) != nullptr) {
            if (std::strcmp(line, "@@\n") == 0) return failed ? -1 : ms_since(t0);
            failed = failed || std::strncmp(line, "Error", 5) == 0;
        }
        return -1;
    }

private:
    pid_t pid_ = -1;
    int in_ = -1;
    FILE* out_ = nullptr;
    bool ok_ = false;
};

// The tool's time for one query group run `repeat` times in a row, per run; -1 on an error.
double tool_time(ToolSession& tool, const std::vector<std::string>& group, int repeat) {
    std::string sql;
    for (int r = 0; r < repeat; ++r) {
        for (const auto& s : group) sql += s + ";\n";
    }
    double ms = tool.time_ms(sql);
    if (ms < 0) {
        std::cerr << "the tool failed on: " << group.front() << "\n";
        return -1;
    }
    return ms / repeat;
}

// The tool's time per query group, each group run `repeat` times in a row, per run.
std::vector<double> tool_times(ToolSession& tool, const std::vector<std::vector<std::string>>& groups, int repeat) {
    std::vector<double> out;
    for (const auto& g : groups) {
        double ms = tool_time(tool, g, repeat);
        if (ms < 0) return {};
        out.push_back(ms);
    }
    return out;
}

// The machine's load average over the last minute, five and fifteen, as the kernel gives it.
std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

void print_row(const char* what, std::int64_t size, const Spread& ours, const Spread& tool) {
    auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
    std::printf(
        "%-12s %9lld  median %8.3f ms  p95 %8.3f ms | tool median %8.3f ms  p95 %8.3f ms"
        " | ratio median %5.2f  p95 %5.2f\n",
        what, static_cast<long long>(size), ours.median, ours.p95, tool.median, tool.p95,
        ratio(ours.median, tool.median), ratio(ours.p95, tool.p95));
}

// The upsert as plain statements, one batch per transaction: each row an update by id, then an
// insert when the update changed nothing.
std::string upsert_sql(const std::vector<MsgRowIn>& rows) {
    std::string sql = "BEGIN DEFERRED;\n";
    for (const auto& r : rows) {
        std::string name = r.sender_name ? sql_quote(*r.sender_name) : "NULL";
        std::string deleted = r.deleted ? "1" : "0";
        sql += "UPDATE messages SET seq = " + std::to_string(r.seq) + ", sender_id = " + sql_quote(r.sender_id) +
               ", sender_name = " + name + ", type = " + sql_quote(r.type) + ", sent_at = " + sql_quote(r.sent_at) +
               ", body = " + sql_quote(r.body) + ", body_norm = " + sql_quote(r.body_norm) + ", deleted = " + deleted +
               ", wire = " + sql_quote(r.wire) + " WHERE id = " + sql_quote(r.id) + ";\n";
        sql +=
            "INSERT INTO messages (id, conv_id, seq, sender_id, sender_name, type, sent_at, "
            "body, body_norm, deleted, wire) SELECT " +
            sql_quote(r.id) + ", " + sql_quote(r.conv_id) + ", " + std::to_string(r.seq) + ", " +
            sql_quote(r.sender_id) + ", " + name + ", " + sql_quote(r.type) + ", " + sql_quote(r.sent_at) + ", " +
            sql_quote(r.body) + ", " + sql_quote(r.body_norm) + ", " + deleted + ", " + sql_quote(r.wire) +
            " WHERE changes() = 0;\n";
    }
    return sql + "COMMIT;\n";
}

// The upsert as the cache writes it: the rows staged in a temporary table of the connection (90
// to a statement), then written from it in their order by one insert that updates a stored id;
// the statement is the batch's transaction.
std::string staged_upsert_sql(const std::vector<MsgRowIn>& rows) {
    std::string sql = varnela::msgdb_upsert_objects_sql();
    sql += "DELETE FROM temp.upsert_rows;\n";
    for (std::size_t at = 0; at < rows.size(); at += 90) {
        sql += "INSERT INTO temp.upsert_rows VALUES ";
        for (std::size_t i = at; i < std::min(rows.size(), at + 90); ++i) {
            const auto& r = rows[i];
            sql += (i == at ? "(" : ", (") + sql_quote(r.id) + ", " + sql_quote(r.conv_id) + ", " +
                   std::to_string(r.seq) + ", " + sql_quote(r.sender_id) + ", " +
                   (r.sender_name ? sql_quote(*r.sender_name) : "NULL") + ", " + sql_quote(r.type) + ", " +
                   sql_quote(r.sent_at) + ", " + sql_quote(r.body) + ", " + sql_quote(r.body_norm) + ", " +
                   (r.deleted ? "1" : "0") + ", " + sql_quote(r.wire) + ")";
        }
        sql += ";\n";
    }
    return sql + varnela::msgdb_upsert_write_sql() + ";\nDELETE FROM temp.upsert_rows;\n";
}

// Copies the cache file and its log as they stand (no write is under way) to `to`.
bool copy_cache(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    for (const char* suffix : {"", "-wal"}) {
        fs::path source = from.string() + suffix;
        fs::path target = to.string() + suffix;
        fs::remove(target, ec);
        if (fs::exists(source)) fs::copy_file(source, target, ec);
        if (ec) {
            std::cerr << "copy " << source << ": " << ec.message() << "\n";
            return false;
        }
    }
    fs::remove(to.string() + "-shm", ec);
    // The copy goes to the disk now, not while the ways' checkpoints wait for their syncs.
    for (const char* suffix : {"", "-wal"}) {
        int fd = ::open((to.string() + suffix).c_str(), O_RDONLY);
        if (fd < 0) continue;
        ::fsync(fd);
        ::close(fd);
    }
    return true;
}

void remove_cache(const fs::path& file) {
    std::error_code ec;
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(file.string() + suffix, ec);
}

void print_rate(const char* what, std::int64_t size, double ours, double tool) {
    std::printf("%-12s %9lld  %8.0f rows/s | tool %8.0f rows/s | ratio %5.2f\n", what, static_cast<long long>(size),
                ours, tool, tool > 0 ? ours / tool : 0.0);
}

int run(const Options& opt) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // progress shows when the output is a file
    fs::path root = opt.home;
    if (root.empty()) {
        std::string tmpl = (fs::temp_directory_path() / "msgdb-bench-XXXXXX").string();
        if (mkdtemp(tmpl.data()) == nullptr) return 1;
        root = tmpl;
    }
    setenv("HOME", root.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    fs::path db_file = root / "config" / "com.tiskaro.varnela.desktop" / "msgcache.db";
    fs::path key_file = db_file.parent_path() / "secrets" / "msgcache.key";
    bool have_tool = fs::exists(VARNELA_CACHE_SQL);

    varnela::App app;
    varnela::MsgDb db;
    // Opening a kept cache includes bringing its schema up to this version's (a rebuild of its
    // full-text index when an earlier version made it).
    const auto opening = Clock::now();
    if (auto r = varnela::msgdb_open(app, db, "bench", "bench", "bench.varnela.test"); !r) {
        std::cerr << "open: " << r.error() << "\n";
        return 1;
    }
    const double open_ms = ms_since(opening);
    std::string key;
    std::getline(std::ifstream(key_file), key);
    auto stats = varnela::msgdb_stats(app, db);
    std::int64_t stored = stats ? (*stats)["messages"].get<std::int64_t>() : 0;

    std::printf(
        "msgdb benchmark: %d conversations, %zu-row batches, %d queries per figure, "
        "each run %d times, %zu-character prefixes%s\n",
        opt.convs, kBatch, opt.queries, opt.repeat, opt.prefix, have_tool ? "" : " (no SQL tool: no ratios)");
    if (stored > 0)
        std::printf("reusing %lld stored messages (opened in %.0f ms)\n", static_cast<long long>(stored), open_ms);
    Generator gen(opt.convs, 42, opt.scatter);
    // The longest batch of the current fill: how long one upsert held its thread while the
    // cache grew (a merge of the full-text index's segments falls on some batch).
    double longest_ms = 0;
    auto write = [&](std::int64_t rows) -> bool {
        for (std::int64_t done = 0; done < rows;) {
            std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(kBatch, rows - done));
            auto batch = gen.batch(stored, n);
            auto t0 = Clock::now();
            if (auto r = varnela::msgdb_upsert(db, batch); !r) {
                std::cerr << "upsert: " << r.error() << "\n";
                return false;
            }
            longest_ms = std::max(longest_ms, ms_since(t0));
            stored += static_cast<std::int64_t>(n);
            done += static_cast<std::int64_t>(n);
        }
        return true;
    };
    for (std::int64_t size : opt.sizes) {
        auto t0 = Clock::now();
        std::int64_t from = stored;
        longest_ms = 0;
        if (stored < size && !write(size - stored)) return 1;
        double secs = ms_since(t0) / 1000.0;
        std::printf("\n== %lld messages (file %.1f MB)\n", static_cast<long long>(size),
                    static_cast<double>(fs::file_size(db_file)) / 1e6);
        if (stored > from) {
            std::printf("fill         %9lld rows in %.2f s: %.0f rows/s, longest batch %.1f ms\n",
                        static_cast<long long>(stored - from), secs, static_cast<double>(stored - from) / secs,
                        longest_ms);
        }
        std::unique_ptr<ToolSession> tool;
        if (have_tool) {
            tool = std::make_unique<ToolSession>(db_file, key);
            if (!tool->ok() || tool->time_ms("PRAGMA synchronous = NORMAL;") < 0) {
                std::cerr << "the SQL tool did not open the cache\n";
                return 1;
            }
        }

        // Upserts at this size: the same new rows written each way, batch by batch, the ways
        // taking turns: this cache, and the tool with the cache's statements (with the tool's own
        // settings, and with the cache's), and with the plain ones. Each tool way writes to a
        // copy of the cache made here, so that each starts from the same file and no way's
        // writes empty another's page cache or leave it their checkpoints.
        struct ToolWay {
            std::string (*sql_of)(const std::vector<MsgRowIn>&);
            std::string settings;
            fs::path file;
            std::unique_ptr<ToolSession> session;
            double ms = 0;
        };
        std::vector<ToolWay> ways;
        if (tool) {
            const std::string own = "PRAGMA synchronous = NORMAL;";
            ways.push_back({staged_upsert_sql, own, root / "tool-staged.db", nullptr});
            ways.push_back({staged_upsert_sql, varnela::msgdb_write_pragmas_sql(), root / "tool-settings.db", nullptr});
            ways.push_back({upsert_sql, own, root / "tool-plain.db", nullptr});
            for (auto& w : ways) {
                if (!copy_cache(db_file, w.file)) return 1;
                w.session = std::make_unique<ToolSession>(w.file, key);
                if (!w.session->ok() || w.session->time_ms(w.settings) < 0) {
                    std::cerr << "the SQL tool did not open a copy of the cache\n";
                    return 1;
                }
            }
        }
        const std::int64_t sample = std::clamp<std::int64_t>(size / 10 / kBatch, 1, 25) * kBatch;
        double ours_ms = 0, cpu_ms = 0;
        for (std::int64_t done = 0; done < sample; done += kBatch) {
            auto batch = gen.batch(stored, kBatch);
            t0 = Clock::now();
            double cpu0 = thread_cpu_ms();
            if (auto r = varnela::msgdb_upsert(db, batch); !r) {
                std::cerr << "upsert: " << r.error() << "\n";
                return 1;
            }
            ours_ms += ms_since(t0);
            cpu_ms += thread_cpu_ms() - cpu0;
            stored += kBatch;
            for (auto& w : ways) {
                double t = w.session->time_ms(w.sql_of(batch));
                if (t < 0) {
                    std::cerr << "the tool failed on an upsert batch\n";
                    return 1;
                }
                w.ms += t;
            }
        }
        for (auto& w : ways) {
            w.session.reset();
            remove_cache(w.file);
        }
        auto rate = [&](double ms) { return ms > 0 ? static_cast<double>(sample) / (ms / 1000.0) : 0.0; };
        auto way_rate = [&](std::size_t i) { return i < ways.size() ? rate(ways[i].ms) : 0.0; };
        const double ours_rate = rate(ours_ms);
        const double cpu_per_batch = cpu_ms / static_cast<double>(sample / kBatch);
        print_rate("upsert", size, ours_rate, way_rate(0));
        auto ratio_to = [&](double r) { return r > 0 ? ours_rate / r : 0.0; };
        std::printf(
            "             (tool with the cache's statements as above; with them and the cache's settings"
            " %.0f rows/s, ratio %.2f; with the plain statements %.0f rows/s, ratio %.2f)\n",
            way_rate(1), ratio_to(way_rate(1)), way_rate(2), ratio_to(way_rate(2)));
        std::printf("             (this cache: %.2f ms of processor time per batch)\n", cpu_per_batch);

        // Each query runs in the tool right after it ran here, so that both meet the same moment
        // of a machine whose load moves; the plain statements, far slower, run after all.
        std::vector<double> page_ms, search_ms[2], tool_page_ms, tool_fair_ms[2], tool_count_ms[2];
        std::vector<std::vector<std::string>> plain_sql[2];
        bool tool_failed = false;
        auto tool_after = [&](std::vector<double>& into, const std::vector<std::string>& group) {
            if (!tool || tool_failed) return;
            double ms = tool_time(*tool, group, opt.repeat);
            if (ms < 0) tool_failed = true;
            into.push_back(ms);
        };
        std::printf("             (queries from load average %s)\n", load_average().c_str());
        std::int64_t hits[2] = {0, 0};
        for (int q = 0; q < opt.queries; ++q) {
            std::string conv = gen.random_conv();
            auto t = Clock::now();
            for (int r = 0; r < opt.repeat; ++r) {
                auto page = varnela::msgdb_latest_page(db, conv, kPage);
                if (!page) {
                    std::cerr << "latest page: " << page.error() << "\n";
                    return 1;
                }
            }
            page_ms.push_back(ms_since(t) / opt.repeat);
            tool_after(tool_page_ms, {"SELECT seq, wire FROM messages WHERE conv_id = " + sql_quote(conv) +
                                      " ORDER BY seq DESC LIMIT " + std::to_string(kPage)});

            for (int words = 1; words <= 2; ++words) {
                std::string expr = gen.search_expression(opt.prefix);
                if (words == 2) expr += " " + gen.search_expression(opt.prefix);
                std::int64_t total = 0;
                t = Clock::now();
                for (int r = 0; r < opt.repeat; ++r) {
                    auto found = varnela::msgdb_search(db, expr, std::nullopt, kSearchLimit, 0);
                    if (!found) {
                        std::cerr << "search: " << found.error() << "\n";
                        return 1;
                    }
                    if (r == 0) total = (*found)["total"].get<std::int64_t>();
                }
                search_ms[words - 1].push_back(ms_since(t) / opt.repeat);
                hits[words - 1] += total;
                // The plain statements: the count and the page, each joined to `messages`.
                std::string match = " messages_fts MATCH " + sql_quote(expr);
                std::string where = " WHERE" + match + " AND m.deleted = 0";
                plain_sql[words - 1].push_back(
                    {"SELECT count(*) FROM messages_fts f JOIN messages m ON m.rowid = f.rowid" + where,
                     "SELECT m.id, m.conv_id, m.seq, m.sender_id, m.sender_name, m.type, m.sent_at, "
                     "m.body FROM messages_fts f JOIN messages m ON m.rowid = f.rowid" +
                         where + " ORDER BY m.sent_at DESC LIMIT " + std::to_string(kSearchLimit) + " OFFSET 0"});
                // The cache's way: the count from the index alone (it holds no deleted message), and
                // the page by walking the index on `sent_at` past the set of hits when that walk is
                // short, else by reading the `sent_at` of the hits in the stretches of row ids with
                // the newest bounds, until the stretches read hold a page of hits, and sorting (the
                // cache's rule: a walk is expected to pass rows/hits entries per hit, costs a
                // sixteenth of a lookup per entry, and goes first when it costs no more than twice
                // a page of lookups; the cache falls back on it when the stretches cost more, which
                // the ordered rows of this benchmark never make so).
                const double expected_walk = total > 0 ? static_cast<double>(kSearchLimit) *
                                                             static_cast<double>(stored) / static_cast<double>(total)
                                                       : 0.0;
                const bool walk = total > 0 && expected_walk <= 16.0 * static_cast<double>(total) &&
                                  expected_walk / 16.0 <= 2.0 * static_cast<double>(kSearchLimit);
                const std::string columns = "SELECT id, conv_id, seq, sender_id, sender_name, type, sent_at, body ";
                const std::string bits = std::to_string(varnela::kSentBlockBits);
                const std::string page =
                    walk
                        ? columns +
                              "FROM messages INDEXED BY idx_messages_sent WHERE rowid IN (SELECT rowid FROM "
                              "messages_fts WHERE" +
                              match + ") ORDER BY sent_at DESC LIMIT " + std::to_string(kSearchLimit) + " OFFSET 0"
                        : "WITH h(r) AS MATERIALIZED (SELECT rowid FROM messages_fts WHERE" + match +
                              "), s(block, newest, n) AS (SELECT b.block, b.newest, g.n FROM (SELECT r >> " + bits +
                              " AS block, count(*) AS n FROM h GROUP BY 1) g JOIN sent_blocks b ON b.block = g.block), "
                              "o(block) AS (SELECT block FROM (SELECT block, sum(n) OVER (ORDER BY newest DESC ROWS "
                              "BETWEEN "
                              "UNBOUNDED PRECEDING AND 1 PRECEDING) AS before FROM s) WHERE ifnull(before, 0) < " +
                              std::to_string(kSearchLimit) + ") " + columns +
                              "FROM messages WHERE rowid IN (SELECT r FROM h WHERE r >> " + bits +
                              " IN o) ORDER BY +sent_at DESC, rowid LIMIT " + std::to_string(kSearchLimit) +
                              " OFFSET 0";
                tool_after(tool_fair_ms[words - 1], {"SELECT count(*) FROM messages_fts WHERE" + match, page});
                // The count alone, the part of a search that no choice of the page's reads shortens.
                tool_after(tool_count_ms[words - 1], {"SELECT count(*) FROM messages_fts WHERE" + match});
            }
        }
        std::printf("             (queries until load average %s)\n", load_average().c_str());
        if (tool_failed) return 1;
        Spread tool_page = spread(tool_page_ms);
        Spread tool_fair[2] = {spread(tool_fair_ms[0]), spread(tool_fair_ms[1])};
        Spread tool_plain[2];
        if (tool) {
            for (int w = 0; w < 2; ++w) tool_plain[w] = spread(tool_times(*tool, plain_sql[w], opt.repeat));
        }
        print_row("latest_page", size, spread(page_ms), tool_page);
        for (int w = 0; w < 2; ++w) {
            const char* name = w == 0 ? "search" : "search 2w";
            print_row(name, size, spread(search_ms[w]), tool_fair[w]);
            print_row("  vs plain", size, spread(search_ms[w]), tool_plain[w]);
            print_row("  vs count", size, spread(search_ms[w]), spread(tool_count_ms[w]));
            std::printf("             (%s: %.0f hits per query on average)\n", name,
                        static_cast<double>(hits[w]) / std::max(1, opt.queries));
        }
    }
    std::printf(
        "\nratio = this cache's command / the same statements in the SQL tool "
        "(for upserts: rows/s over the tool's rows/s, above 1 means the cache is "
        "faster)\n");
    if (opt.keep || !opt.home.empty()) {
        std::printf("kept: %s\n", root.c_str());
    } else {
        (void)varnela::msgdb_wipe(app, db);
        fs::remove_all(root);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) { return run(parse_options(argc, argv)); }
