// SPDX-License-Identifier: Apache-2.0
#include "runner/sql_source.h"

#include <libpq-fe.h>
#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "runner/encoding.h"

namespace kesta::runner {

namespace {

[[noreturn]] void Fail(const std::string& where, const std::string& message) {
    throw DataError(where + ": " + message);
}

// "L:C" of a byte of the query, both from 1, columns in characters.
std::string PlaceInQuery(std::string_view query, std::size_t at) {
    if (at > query.size()) at = query.size();
    long line = 1, column = 1;
    for (std::size_t i = 0; i < at; ++i) {
        unsigned char c = static_cast<unsigned char>(query[i]);
        if (c == '\n')
            ++line, column = 1;
        else if ((c & 0xC0) != 0x80)
            ++column;
    }
    return std::to_string(line) + ":" + std::to_string(column);
}

// The byte of the query a character position (from 1, as PostgreSQL counts) names.
std::size_t ByteOfCharacter(std::string_view query, long position) {
    std::size_t at = 0;
    for (long n = 1; at < query.size(); ++at) {
        if ((static_cast<unsigned char>(query[at]) & 0xC0) == 0x80) continue;
        if (n++ == position) return at;
    }
    return at;
}

std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// The columns of a result, named in GBK; "@section" names a row's section,
// as a CSV column of that name does.
struct Columns {
    std::vector<std::string> names;
    int sectionColumn = -1;
    void Add(const char* utf8, const std::string& where) {
        std::string gbk;
        const char* name = utf8 ? utf8 : "";
        if (!AppendUtf8AsGbk(name, std::strlen(name), gbk))
            Fail(where, "the column name \"" + std::string(name) +
                            "\" is not UTF-8 text that GBK can hold");
        if (gbk == "@section") sectionColumn = static_cast<int>(names.size());
        names.push_back(std::move(gbk));
    }
};

// One row into the commit; value(i) is the column's UTF-8 text, or null
// for NULL, which is an empty value as an empty CSV cell is.
template <typename ValueOf>
void FillRow(Commit& row, const Columns& columns, const std::string& section, std::string where,
             ValueOf value) {
    row.where = std::move(where);
    row.section = section;
    row.values.clear();
    for (std::size_t i = 0; i < columns.names.size(); ++i) {
        auto [text, size] = value(static_cast<int>(i));
        Value v;
        v.numberIsText = true;
        if (text && !AppendUtf8AsGbk(text, size, v.text))
            Fail(row.where, "the value of \"" + GbkToUtf8(columns.names[i]) +
                                "\" is not UTF-8 text that GBK can hold");
        if (static_cast<int>(i) == columns.sectionColumn) {
            if (!v.text.empty()) row.section = std::move(v.text);
            continue;
        }
        row.values.emplace_back(columns.names[i], std::move(v));
    }
}

std::string ParamCount(std::size_t takes, std::size_t given) {
    return "the query takes " + std::to_string(takes) + " parameter" + (takes == 1 ? "" : "s") +
           ", " + std::to_string(given) + " given";
}

// --- SQLite --------------------------------------------------------------

class SqliteSource : public RowSource {
public:
    SqliteSource(const DatabaseQuery& q, std::string section)
        : name(q.database), section(std::move(section)) {
        // Read-only: a report's query reads the books, it never writes them.
        int rc = sqlite3_open_v2(q.database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
        if (rc != SQLITE_OK) {
            std::string why = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
            if (int e = db ? sqlite3_system_errno(db) : 0)
                why += " (" + std::string(std::strerror(e)) + ")";
            Close();
            Fail(name, "cannot open the database: " + why);
        }
        sqlite3_busy_timeout(db, 5000);
        const char* tail = nullptr;
        rc =
            sqlite3_prepare_v2(db, q.query.c_str(), static_cast<int>(q.query.size()), &stmt, &tail);
        if (rc != SQLITE_OK) {
            std::string why = sqlite3_errmsg(db);
            int at = sqlite3_error_offset(db);
            Close();
            if (at >= 0)
                Fail(name, "the query, at " + PlaceInQuery(q.query, static_cast<std::size_t>(at)) +
                               ": " + why);
            Fail(name, "the query: " + why);
        }
        if (!stmt) {
            Close();
            Fail(name, "the query is empty");
        }
        if (tail &&
            std::string_view(tail).find_first_not_of(" \t\r\n;") != std::string_view::npos) {
            std::size_t at = static_cast<std::size_t>(tail - q.query.c_str());
            Close();
            Fail(name, "the query, at " + PlaceInQuery(q.query, at) +
                           ": a second statement; a report reads one query");
        }
        int takes = sqlite3_bind_parameter_count(stmt);
        if (static_cast<std::size_t>(takes) != q.params.size()) {
            Close();
            Fail(name, ParamCount(static_cast<std::size_t>(takes), q.params.size()));
        }
        for (int i = 0; i < takes; ++i) {
            const std::string& p = q.params[static_cast<std::size_t>(i)];
            if (sqlite3_bind_text(stmt, i + 1, p.data(), static_cast<int>(p.size()),
                                  SQLITE_TRANSIENT) != SQLITE_OK) {
                std::string why = sqlite3_errmsg(db);
                Close();
                Fail(name, "parameter " + std::to_string(i + 1) + ": " + why);
            }
        }
        for (int i = 0, n = sqlite3_column_count(stmt); i < n; ++i) {
            try {
                columns.Add(sqlite3_column_name(stmt, i), name);
            } catch (...) {
                Close();
                throw;
            }
        }
    }
    ~SqliteSource() override { Close(); }

    bool Next(Commit& row) override {
        if (!stmt) return false;
        int rc = sqlite3_step(stmt);
        if (rc == SQLITE_DONE) return false;
        ++rowNumber;
        std::string where = name + ": row " + std::to_string(rowNumber);
        if (rc != SQLITE_ROW) Fail(where, sqlite3_errmsg(db));
        FillRow(row, columns, section, where, [this](int i) {
            if (sqlite3_column_type(stmt, i) == SQLITE_NULL)
                return std::pair<const char*, std::size_t>{nullptr, 0};
            const char* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
            return std::pair<const char*, std::size_t>{
                text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt, i))};
        });
        return true;
    }

private:
    void Close() {
        sqlite3_finalize(stmt);
        stmt = nullptr;
        sqlite3_close_v2(db);
        db = nullptr;
    }
    std::string name, section;
    sqlite3* db = nullptr;
    sqlite3_stmt* stmt = nullptr;
    Columns columns;
    long rowNumber = 0;
};

// --- PostgreSQL ----------------------------------------------------------

// The server a connection reached or tried, as messages name it.
std::string ServerOf(PGconn* conn) {
    const char* host = PQhost(conn);
    const char* port = PQport(conn);
    const char* db = PQdb(conn);
    std::string server = host && *host ? host : "localhost";
    if (server[0] == '/') server = "the socket in " + server;
    if (port && *port) server += ":" + std::string(port);
    if (db && *db) server += ", database " + std::string(db);
    return "PostgreSQL server " + server;
}

// The reason libpq gives, on one line, no password in it.
std::string ReasonOf(const char* message) {
    std::string why;
    for (const char* c = message ? message : ""; *c; ++c) {
        bool blank = *c == '\n' || *c == '\t' || *c == '\r' || *c == ' ';
        if (!blank)
            why += *c;
        else if (!why.empty() && why.back() != ' ')
            why += ' ';
    }
    return Trimmed(why);
}

// The server's notices (a WARNING as it shuts down) are not the run's to print:
// the runner writes nothing to standard error, where libpq would.
void IgnoreNotice(void*, const char*) {}

class PostgresSource : public RowSource {
public:
    PostgresSource(const DatabaseQuery& q, std::string section) : section(std::move(section)) {
        try {
            Open(q);
        } catch (...) {
            PQclear(pending);
            PQfinish(conn);
            throw;
        }
    }
    ~PostgresSource() override {
        PQclear(pending);
        PQfinish(conn);  // a query not read to its end ends with the connection
    }
    void Open(const DatabaseQuery& q) {
        const std::string shown = MaskPassword(q.database);
        // Parsed first: libpq's complaint about a string it cannot read may
        // quote a piece of it, which may be the password.
        if (!q.database.empty()) {
            char* error = nullptr;
            PQconninfoOption* options = PQconninfoParse(q.database.c_str(), &error);
            if (!options) {
                std::string why = error ? ReasonOf(error) : "out of memory";
                PQfreemem(error);
                if (shown != q.database) why = "it is neither key=value pairs nor a URI";
                Fail("postgresql " + shown, "the connection string cannot be read: " + why);
            }
            PQconninfoFree(options);
        }
        conn = PQconnectdb(q.database.c_str());
        if (!conn) Fail("postgresql " + shown, "cannot connect: out of memory");
        name = ServerOf(conn);
        PQsetNoticeProcessor(conn, IgnoreNotice, nullptr);
        if (PQstatus(conn) != CONNECTION_OK)
            Fail(name, "cannot connect: " + ReasonOf(PQerrorMessage(conn)));
        // The values as text the report reads: UTF-8, ISO dates, a session that
        // cannot write (a report's query only reads).
        if (PQsetClientEncoding(conn, "UTF8") != 0)
            Fail(name, "cannot use UTF-8: " + ReasonOf(PQerrorMessage(conn)));
        Exec("SET DateStyle TO ISO, YMD");
        Exec("SET SESSION CHARACTERISTICS AS TRANSACTION READ ONLY");

        std::vector<const char*> values;
        for (const std::string& p : q.params) values.push_back(p.c_str());
        if (!PQsendQueryParams(conn, q.query.c_str(), static_cast<int>(values.size()), nullptr,
                               values.data(), nullptr, nullptr, 0))
            Fail(name, "cannot send the query: " + ReasonOf(PQerrorMessage(conn)));
        if (!PQsetSingleRowMode(conn)) Fail(name, "cannot read the rows one at a time");
        // The first result says whether the query runs at all, before the report begins.
        pending = PQgetResult(conn);
        ExecStatusType status = pending ? PQresultStatus(pending) : PGRES_FATAL_ERROR;
        if (status != PGRES_SINGLE_TUPLE && status != PGRES_TUPLES_OK) {
            std::string why = pending ? PrimaryOf(pending) : ReasonOf(PQerrorMessage(conn));
            const char* position =
                pending ? PQresultErrorField(pending, PG_DIAG_STATEMENT_POSITION) : nullptr;
            if (position) {
                long at = std::strtol(position, nullptr, 10);
                Fail(name, "the query, at " + PlaceInQuery(q.query, ByteOfCharacter(q.query, at)) +
                               ": " + why);
            }
            if (status == PGRES_COMMAND_OK) why = "it returns no rows";
            Fail(name, "the query: " + why);
        }
        for (int i = 0, n = PQnfields(pending); i < n; ++i) columns.Add(PQfname(pending, i), name);
    }

    bool Next(Commit& row) override {
        if (done) return false;
        PGresult* result = pending ? std::exchange(pending, nullptr) : PQgetResult(conn);
        ++rowNumber;
        std::string where = name + ": row " + std::to_string(rowNumber);
        if (!result)
            Fail(where, "the rows ended without their end: " + ReasonOf(PQerrorMessage(conn)));
        ExecStatusType status = PQresultStatus(result);
        if (status == PGRES_TUPLES_OK) {
            PQclear(result);
            while (PGresult* rest = PQgetResult(conn)) PQclear(rest);
            done = true;
            return false;
        }
        if (status != PGRES_SINGLE_TUPLE) {
            std::string why = PrimaryOf(result);
            PQclear(result);
            if (PQstatus(conn) == CONNECTION_BAD) why = "the connection was lost: " + why;
            Fail(where, why);
        }
        try {
            FillRow(row, columns, section, where, [result](int i) {
                if (PQgetisnull(result, 0, i))
                    return std::pair<const char*, std::size_t>{nullptr, 0};
                return std::pair<const char*, std::size_t>{
                    PQgetvalue(result, 0, i), static_cast<std::size_t>(PQgetlength(result, 0, i))};
            });
        } catch (...) {
            PQclear(result);
            throw;
        }
        PQclear(result);
        return true;
    }

private:
    void Exec(const char* command) {
        PGresult* r = PQexec(conn, command);
        bool ok = r && PQresultStatus(r) == PGRES_COMMAND_OK;
        std::string why = r ? PrimaryOf(r) : ReasonOf(PQerrorMessage(conn));
        PQclear(r);
        if (!ok) Fail(name, std::string("cannot prepare the session (") + command + "): " + why);
    }
    std::string PrimaryOf(const PGresult* r) const {
        const char* primary = PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY);
        return primary ? ReasonOf(primary) : ReasonOf(PQresultErrorMessage(r));
    }
    std::string name, section;
    PGconn* conn = nullptr;
    PGresult* pending = nullptr;
    Columns columns;
    long rowNumber = 0;
    bool done = false;
};

}  // namespace

std::string MaskPassword(const std::string& conninfo) {
    std::string out = conninfo;
    // A URI: postgresql://user:password@host
    if (out.rfind("postgresql://", 0) == 0 || out.rfind("postgres://", 0) == 0) {
        std::size_t from = out.find("://") + 3;
        std::size_t at = out.find('@', from);
        std::size_t colon = out.find(':', from);
        if (at != std::string::npos && colon != std::string::npos && colon < at)
            out.replace(colon + 1, at - colon - 1, "***");
        // and ?password=... among its parameters
        for (std::size_t p = out.find("password=", from); p != std::string::npos;
             p = out.find("password=", p + 1)) {
            if (p == 0 || (out[p - 1] != '?' && out[p - 1] != '&')) continue;
            std::size_t end = out.find('&', p);
            out.replace(p + 9, (end == std::string::npos ? out.size() : end) - p - 9, "***");
        }
        return out;
    }
    // key = value pairs, a value bare or in single quotes with \ escapes
    for (std::size_t p = 0; (p = out.find("password", p)) != std::string::npos; p += 8) {
        if (p > 0 && out[p - 1] != ' ' && out[p - 1] != '\t') continue;
        std::size_t eq = out.find_first_not_of(" \t", p + 8);
        if (eq == std::string::npos || out[eq] != '=') continue;
        std::size_t v = out.find_first_not_of(" \t", eq + 1);
        if (v == std::string::npos) break;
        std::size_t end = v;
        if (out[v] == '\'') {
            for (end = v + 1; end < out.size() && out[end] != '\''; ++end)
                if (out[end] == '\\') ++end;
            end = std::min(end + 1, out.size());
        } else {
            while (end < out.size() && out[end] != ' ' && out[end] != '\t') ++end;
        }
        out.replace(v, end - v, "***");
    }
    return out;
}

std::unique_ptr<RowSource> OpenDatabase(const DatabaseQuery& query, const std::string& section) {
    switch (query.kind) {
    case DatabaseQuery::Kind::Sqlite: return std::make_unique<SqliteSource>(query, section);
    case DatabaseQuery::Kind::Postgresql: return std::make_unique<PostgresSource>(query, section);
    case DatabaseQuery::Kind::None: break;
    }
    return nullptr;
}

}  // namespace kesta::runner
