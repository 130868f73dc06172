/*
 * Runs SQL through a CDatabase and copies or flushes files, with 0 returned on failure. RunSql is
 * for statements whose result is not read, QueryRow for the first row of a query as text; both
 * pass their reason through OneLine into failure. Callers build statements as strings and quote
 * text values with SqlText.
 */
#include "collector/core/store/database_sql.h"
#include "collector/core/store/database_statements.h"

#include "foundation/disk_file.h"

namespace {

// Line breaks become spaces because callers put this text into one-line log reports.
void OneLine(const char* text, CByteString& failure) {
    failure.Clear();
    failure.AppendText(text);
    for (uint32_t i = 0; i < failure.Length(); ++i) {
        if (failure.Buffer()[i] == '\r' || failure.Buffer()[i] == '\n') {
            failure.Buffer()[i] = ' ';
        }
    }
}

}  // namespace

int RunSql(CDatabase& database, const std::string& statement, CByteString& failure) {
    try {
        database.ExecuteSQL(statement.c_str());
        return 1;
    } catch (const CDBException& e) {
        OneLine(e.ErrorText(), failure);
        return 0;
    }
}

int QueryRow(CDatabase& database, const std::string& query, uint16_t columns,
             std::vector<std::string>& row, CByteString& failure) {
    // Sized before the query runs, so a caller may read row[0] even after a 0 return, as
    // KeepForeign does.
    row.assign(columns, std::string());
    CReadStatement statement;
    const int executed = statement.Execute(database, query.c_str());
    if (!executed || !statement.Fetch()) {
        // A query that ran and gave no row has no diagnostic of its own.
        OneLine(
            !executed || statement.Failed() ? database.LastError().Text() : "the query gave no row",
            failure);
        return 0;
    }
    for (uint16_t c = 0; c < columns; ++c) {
        if (!statement.GetText(static_cast<uint16_t>(c + 1), row[c])) {
            OneLine(database.LastError().Text(), failure);
            return 0;
        }
    }
    return 1;
}

std::string SqlText(const char* text) {
    std::string literal = "'";
    for (const char* c = text; *c != 0; ++c) {
        literal += *c;
        // Doubling the quote keeps it inside the literal: it's becomes 'it''s'.
        if (*c == '\'') {
            literal += '\'';
        }
    }
    return literal + "'";
}

int FlushFile(const CByteString& path) {
    CDiskFile file;
    if (!file.Open(path, FA_READ_WRITE, FD_OPEN_EXISTING, FS_READ_WRITE)) {
        return 0;
    }
    const int flushed = file.Flush();
    file.Close();
    return flushed;
}

int CopyFileContent(const CByteString& from, const CByteString& to) {
    CDiskFile source;
    CDiskFile target;
    if (!source.Open(from, FA_READ, FD_OPEN_EXISTING, FS_READ_WRITE) ||
        !target.Open(to, FA_READ_WRITE, FD_CREATE_ALWAYS, FS_NONE)) {
        // A failed copy removes what is at the target, even a file from before the call, so no
        // partial copy passes for a whole one.
        DeleteDiskFile(to);
        return 0;
    }
    constexpr uint32_t kChunk = 1u << 20;
    CByteString chunk;
    int ok = 1;
    // Bounded by the file's size: each round reads at least one byte or ends.
    for (;;) {
        chunk.Clear();
        const uint32_t got = source.Read(chunk, kChunk);
        if (got == 0) {
            // Read gives 0 at the end of the file and on an error alike; LastError tells them
            // apart.
            ok = source.LastError() == FE_NONE;
            break;
        }
        if (target.Write(chunk, got) != got) {
            ok = 0;
            break;
        }
    }
    ok = ok && target.Flush();
    source.Close();
    target.Close();
    if (!ok) {
        DeleteDiskFile(to);
    }
    return ok;
}
