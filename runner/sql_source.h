// SPDX-License-Identifier: Apache-2.0
// Body rows from a database query, one row at a time: SQLite steps its
// statement, PostgreSQL sends the rows in single-row mode, so a query of any
// length never holds its result in memory.
#ifndef KESTA_RUNNER_SQL_SOURCE_H
#define KESTA_RUNNER_SQL_SOURCE_H

#include <memory>
#include <string>

#include "runner/data.h"
#include "runner/database_query.h"

namespace kesta::runner {

// Connects and runs the query, so that a database that cannot be reached, a
// syntax error or a parameter too many fails before the report begins.
// Throws DataError "where: why"; the values of the rows are the text the
// database gives (numeric as its exact decimal text, dates as ISO text, NULL
// as an empty value), read as CSV cells are.  section is GBK.
std::unique_ptr<RowSource> OpenDatabase(const DatabaseQuery& query, const std::string& section);

// A connection string as messages show it: the value of password= (or the
// password of a URI) replaced by "***".
std::string MaskPassword(const std::string& conninfo);

}  // namespace kesta::runner

#endif
