#pragma once
// The zip package of a workbook, read within the limits, and the relationships
// that name its parts; and the OLE compound file that old and encrypted workbooks
// are instead of a zip.
#include "platform/spreadsheet/error.h"
#include "platform/spreadsheet/workbook_reader.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <zip.h>

class QFile;

namespace sheet::detail {

// How a file is named in a message.
QString fileLabel(const QString& path);

class Package {
public:
    // Throws Error when the file is no zip or cannot be opened; `looksLikeZip`
    // tells a zip whose end is missing from a file that is no zip at all.
    Package(const QString& path, const ReadLimits& limits, bool looksLikeZip);
    ~Package();
    Package(const Package&) = delete;
    Package& operator=(const Package&) = delete;

    // How a part is named in a message.
    QString label(const QString& part) const;

    // A part by name (without a leading slash), in UTF-8; a null array when there
    // is none. What is unpacked counts against the limits.
    QByteArray read(const QString& name);

private:
    QByteArray readWhole(zip_uint64_t index, const zip_stat_t& st);
    Error damaged(const QString& part, const QString& why) const;
    Error tooLarge(const QString& part) const;

    QString path_;
    ReadLimits limits_;
    struct zip* zip_ = nullptr;
    qint64 total_ = 0;
};

struct Relationship {
    QString type;   // the last segment of the type URI ("worksheet")
    QString target; // part name, resolved
};

// The relationships of a part by their Id; those of the package for an empty name.
QHash<QString, Relationship> readRels(Package& pkg, const QString& sourcePart);
// The target of the first relationship of the type; empty when there is none.
QString relTarget(const QHash<QString, Relationship>& rels, const QString& type);

bool isCompoundFile(const QByteArray& head);
// An encrypted .xlsx is a compound file holding "EncryptionInfo" and
// "EncryptedPackage" streams; an old .xls holds a "Workbook" stream.
bool compoundFileIsEncrypted(QFile& f);

} // namespace sheet::detail
