// SPDX-License-Identifier: Apache-2.0
// A query whose rows are a report's body: which database, the SQL and the
// values bound to its parameters.  A plain description, so that the job and
// the data carry it without the database libraries' headers.
#ifndef KESTA_RUNNER_DATABASE_QUERY_H
#define KESTA_RUNNER_DATABASE_QUERY_H

#include <string>
#include <vector>

namespace kesta::runner {

struct DatabaseQuery {
    enum class Kind { None, Sqlite, Postgresql };
    Kind kind = Kind::None;
    // The SQLite file; or the PostgreSQL connection string ("host=... dbname=...",
    // a postgresql:// URI, "service=NAME"), empty for the PG* variables alone.
    std::string database;
    std::string query;                // UTF-8, the user's own: never built from data
    std::vector<std::string> params;  // UTF-8, bound to ?1.. or $1.., never spliced
};

}  // namespace kesta::runner

#endif
