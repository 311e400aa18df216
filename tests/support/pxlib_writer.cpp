// Paradox tables written by Debian's pxlib, an implementation independent of our
// reader; for tests only. Its Debian build has faults worked around here: opening a
// memo file through its own call aborts, so the memo-file object is made by hand;
// it neither recodes memos nor measures texts after recoding, so every text is
// turned into code page 1251 here and handed over as bytes.
#include "paradox_fixture.h"
#include "codepages.h"

#include <QDir>

extern "C" {
#include <paradox.h>
}

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace pxfix {

namespace {

char pxType(Kind k)
{
    switch (k) {
    case Kind::Alpha:
        return pxfAlpha;
    case Kind::Date:
        return pxfDate;
    case Kind::Short:
        return pxfShort;
    case Kind::Long:
        return pxfLong;
    case Kind::Currency:
        return pxfCurrency;
    case Kind::Number:
        return pxfNumber;
    case Kind::Logical:
        return pxfLogical;
    case Kind::Memo:
        return pxfMemoBLOb;
    case Kind::Time:
        return pxfTime;
    case Kind::Timestamp:
        return pxfTimestamp;
    case Kind::AutoInc:
        return pxfAutoInc;
    }
    return 0;
}

int pxSize(const Column& c)
{
    switch (c.kind) {
    case Kind::Alpha:
        return c.size;
    case Kind::Memo:
        return c.size + 10;
    case Kind::Short:
        return 2;
    case Kind::Logical:
        return 1;
    case Kind::Number:
    case Kind::Currency:
    case Kind::Timestamp:
        return 8;
    default:
        return 4;
    }
}

std::string lastError;

void onError(pxdoc_t*, int, const char* msg, void*)
{
    lastError = msg ? msg : "pxlib error";
}

} // namespace

void writePxlib(const QString& dir, const QString& name, const Table& table)
{
    const QString dbPath = QDir(dir).filePath(name + QStringLiteral(".DB"));
    const QString mbPath = QDir(dir).filePath(name + QStringLiteral(".MB"));

    lastError.clear();
    pxdoc_t* doc = PX_new2(onError, nullptr, nullptr, nullptr);
    const int n = int(table.columns.size());
    auto* fields =
        static_cast<pxfield_t*>(doc->malloc(doc, sizeof(pxfield_t) * size_t(n), "fields"));
    bool memo = false;
    for (int i = 0; i < n; ++i) {
        const Column& c = table.columns[size_t(i)];
        fields[i].px_fname = PX_strdup(doc, c.name.constData());
        fields[i].px_ftype = pxType(c.kind);
        fields[i].px_flen = pxSize(c);
        fields[i].px_fdc = 0;
        memo = memo || c.kind == Kind::Memo;
    }
    if (PX_create_file(doc, fields, n, dbPath.toLocal8Bit().constData(), pxfFileTypNonIndexDB) < 0)
        throw std::runtime_error("pxlib cannot create the table: " + lastError);
    PX_set_value(doc, "codepage", 1251);
    PX_set_parameter(doc, "tablename", name.toLatin1().constData());

    FILE* mb = nullptr;
    if (memo) {
        mb = std::fopen(mbPath.toLocal8Bit().constData(), "w+b");
        if (!mb)
            throw std::runtime_error("cannot create the memo file");
        pxblob_t* blob = PX_new_blob(doc);
        if (PX_create_blob_fp(blob, mb) < 0)
            throw std::runtime_error("pxlib cannot make the memo file: " + lastError);
        doc->px_blob = blob;
    }

    std::vector<char> rec(size_t(doc->px_head->px_recordsize));
    for (const Row& row : table.rows) {
        std::fill(rec.begin(), rec.end(), 0);
        int at = 0;
        for (int i = 0; i < n; ++i) {
            const Column& c = table.columns[size_t(i)];
            const Cell& v = row[size_t(i)];
            char* p = rec.data() + at;
            const int len = pxSize(c);
            at += len;
            if (std::holds_alternative<std::monostate>(v))
                continue; // pxlib leaves a field it is not given all zero: blank
            switch (c.kind) {
            case Kind::Alpha: {
                QByteArray b = support::toCodePage(std::get<QString>(v), 1251).left(c.size);
                PX_put_data_alpha(doc, p, len, b.data());
                break;
            }
            case Kind::Long:
            case Kind::AutoInc:
                PX_put_data_long(doc, p, len, int(std::get<qint64>(v)));
                break;
            case Kind::Short:
                PX_put_data_short(doc, p, len, short(std::get<qint64>(v)));
                break;
            case Kind::Number:
            case Kind::Currency:
                PX_put_data_double(doc, p, len, std::get<double>(v));
                break;
            case Kind::Date: {
                const QDate d = std::get<QDate>(v);
                PX_put_data_long(doc, p, len,
                                 int(PX_GregorianToSdn(d.year(), d.month(), d.day()) - 1721425));
                break;
            }
            case Kind::Time:
                PX_put_data_long(doc, p, len, std::get<QTime>(v).msecsSinceStartOfDay());
                break;
            case Kind::Timestamp: {
                const QDateTime t = std::get<QDateTime>(v);
                const QDate d = t.date();
                PX_put_data_double(doc, p, len,
                                   double(PX_GregorianToSdn(d.year(), d.month(), d.day()) - 1721425)
                                           * 86400000.0
                                       + t.time().msecsSinceStartOfDay());
                break;
            }
            case Kind::Logical:
                PX_put_data_byte(doc, p, len, std::get<bool>(v) ? 1 : 0);
                break;
            case Kind::Memo: {
                QByteArray b = support::toCodePage(std::get<QString>(v), 1251);
                if (PX_put_data_blob(doc, p, len, b.data(), int(b.size())) < 0)
                    throw std::runtime_error("pxlib cannot store a memo: " + lastError);
                break;
            }
            }
        }
        if (PX_put_record(doc, rec.data()) < 0)
            throw std::runtime_error("pxlib cannot store a record: " + lastError);
    }
    if (doc->px_blob) {
        pxblob_t* blob = doc->px_blob;
        PX_close_blob(blob);
        PX_delete_blob(blob);
        doc->px_blob = nullptr;
    }
    PX_close(doc);
    PX_delete(doc);
    if (mb)
        std::fclose(mb);
}

} // namespace pxfix
