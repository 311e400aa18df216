#pragma once
#include <QString>

#include <cerrno>

#ifndef EDQUOT
#define EDQUOT 200 // Windows has no errno of its own for a quota: a number no other error has
#endif

// Why a write failed, as the storekeeper is told it: a full or read-only disk and
// missing rights in their own words, anything else in the system's.
namespace proc {

// The reason for an error number: "нет места на диске", "диск только для чтения",
// "нет прав на запись", else the system's text.
QString writeErrorText(int error);

// The error number that a message of the system, 7-Zip, SQLite or libxlsxwriter
// names ("No space left on device", "Read-only file system", ...); 0 when none.
int errorInText(const QString& text);

// Whether the error is a disk or the system refusing a write: full, too large,
// read-only, no rights.
bool refusesWrites(int error);

// A write into `path` that failed with `error` (0: unknown), refined by the state
// of the disk that holds it: "permission denied" on a read-only disk is the
// disk's doing, and an unknown failure on a disk without a free block is that;
// "read-only" where the disk is not (SQLite's "readonly database") is the file's.
int writeErrorOn(const QString& path, int error);

// "<file>: <reason>" for a failed write, the file shown as the user knows it.
QString writeFailure(const QString& file, int error);

} // namespace proc
