// Small helpers over CDatabase for statements run now and then (pragmas, upkeep, mending),
// not for rows: each statement is prepared anew. Results are the tree's own: 1 or 0, with
// the driver's text as one line in failure. On the caller's thread and database.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "collector/core/store/database.h"
#include "foundation/byte_string.h"

// Runs statement. 1 when it ran; 0 with the reason in failure.
int RunSql(CDatabase& database, const std::string& statement, CByteString& failure);
// Runs query and reads the first columns of its first row into row (columns texts, a NULL
// empty). 1 when there was a row; 0 with the reason in failure.
int QueryRow(CDatabase& database, const std::string& query, uint16_t columns,
             std::vector<std::string>& row, CByteString& failure);
// text as an SQL string literal: in single quotes, each quote doubled. A file named in a
// statement goes through port::DriverPath first (the driver may run on another system's
// paths).
std::string SqlText(const char* text);
// Forces the file's content onto the disk. 1 on success.
int FlushFile(const CByteString& path);
// Copies from into a new file to (replaced when there), its content forced onto the disk.
// 1 on success; 0 with to removed.
int CopyFileContent(const CByteString& from, const CByteString& to);
