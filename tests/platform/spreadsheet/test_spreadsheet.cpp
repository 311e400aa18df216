// The spreadsheet stand-in: what it writes (read back by openpyxl and by our own
// reader), what it reads (written by openpyxl, and parts made by hand with the
// format's pitfalls), and the files it refuses.
#include "platform/spreadsheet/application.h"
#include "platform/spreadsheet/desktop.h"
#include "platform/spreadsheet/error.h"
#include "support/codepages.h"
#include "platform/spreadsheet/sheet_builder.h"
#include "platform/spreadsheet/workbook_reader.h"
#include "platform/spreadsheet/workbook_writer.h"
#include "workbook_fixture.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTest>
#include <QTime>

using sheet::DateFormatKind;

Q_DECLARE_METATYPE(DateFormatKind)

namespace {

QJsonObject dump(const QString& file)
{
    QString error;
    const QByteArray out = wbfix::python(QString::fromUtf8(wbfix::kDumpScript), {file}, &error);
    if (!error.isEmpty())
        qWarning("%s", qPrintable(error));
    return QJsonDocument::fromJson(out).object();
}

QJsonArray peerCell(const QJsonObject& d, int row, int col)
{
    return d.value("rows").toArray().at(row - 1).toArray().at(col - 1).toArray();
}

// The message of the reader's refusal; empty when it read the file.
QString refusal(const QString& file, const sheet::ReadLimits& limits = {})
{
    try {
        sheet::readWorkbook(file, limits);
    } catch (const sheet::Error& e) {
        return e.message();
    }
    return {};
}

} // namespace

class TestSpreadsheet : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    QStringList shown_;

    QString path(const QString& name) const { return QDir(dir_.path()).filePath(name); }
    QString book(const QString& name, const wbfix::Book& b)
    {
        const QString file = path(name);
        const QString err = wbfix::writeZip(file, wbfix::bookParts(b));
        if (!err.isEmpty())
            qFatal("%s", qPrintable(err));
        return file;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        sheet::setDesktopOpener([this](const QString& f) {
            shown_ << f;
            return true;
        });
    }
    void init() { shown_.clear(); }

    // What the stand-in writes comes back the same through openpyxl and our reader.
    void writesWhatBothReadersReadBack()
    {
        const QString file = path("written.xlsx");
        const QString longText = QString(40000, QChar(u'ж'));
        {
            sheet::Application excel;
            excel.setVisible(true);
            excel.addWorkbook(file);
            excel.addSheet();
            excel.setValue(1, 1, QStringLiteral("кол-во"));
            excel.setValue(1, 2, QStringLiteral("дата"));
            excel.setValue(1, 3, QStringLiteral("прим"));
            excel.setValue(2, 1, 2.5);
            excel.setValue(2, 2, QDate(2003, 8, 5));
            excel.setValue(2, 3, QStringLiteral("строка\r\nдве, _x000D_ буквально"));
            excel.setValue(3, 1, qint64(-3));
            excel.setValue(3, 2, QDate(1900, 2, 28)); // before the 1900 system's phantom day
            excel.setValue(3, 3, QStringLiteral("   "));
            excel.setValue(4, 2, QDate(1899, 12, 31)); // no serial number: written as its text
            excel.setValue(4, 3, QString());           // an empty text leaves the cell empty
            excel.setValue(5, 3, longText);
            QVERIFY(!QFile::exists(file)); // the file appears when the object is let go of
            QCOMPARE(excel.release(), file);
            QCOMPARE(excel.cutCells(), (std::vector<std::pair<int, int>>{{5, 3}}));
        }
        QCOMPARE(shown_, QStringList{file});

        const sheet::SheetData s = sheet::readWorkbook(file);
        QCOMPARE(s.value(2, 1), QVariant(2.5));
        QCOMPARE(s.value(2, 2), QVariant(QDate(2003, 8, 5)));
        QCOMPARE(s.value(2, 3), QVariant(QStringLiteral("строка\r\nдве, _x000D_ буквально")));
        QCOMPARE(s.value(3, 1), QVariant(-3.0));
        QCOMPARE(s.value(3, 2), QVariant(QDate(1900, 2, 28)));
        QCOMPARE(s.value(3, 3), QVariant(QStringLiteral("   ")));
        QCOMPARE(s.value(4, 3), QVariant());
        QCOMPARE(s.value(5, 3).toString(), longText.left(32767));
        QCOMPARE(s.lastRow(), 5);

        WBFIX_SKIP_WITHOUT_PEER();
        const QJsonObject d = dump(file);
        QCOMPARE(d.value("sheets").toInt(), 1);
        QCOMPARE(peerCell(d, 1, 1), (QJsonArray{"text", "кол-во"}));
        QCOMPARE(peerCell(d, 2, 1), (QJsonArray{"number", 2.5}));
        QCOMPARE(peerCell(d, 2, 2), (QJsonArray{"date", "2003-08-05T00:00:00"}));
        QCOMPARE(peerCell(d, 3, 1), (QJsonArray{"number", -3}));
        QCOMPARE(peerCell(d, 3, 2), (QJsonArray{"date", "1900-02-28T00:00:00"}));
        QCOMPARE(peerCell(d, 3, 3), (QJsonArray{"text", "   "}));
        QCOMPARE(peerCell(d, 4, 2), (QJsonArray{"text", "31.12.1899"}));
        QCOMPARE(peerCell(d, 4, 3), (QJsonArray{"empty", QJsonValue()}));
        QCOMPARE(peerCell(d, 5, 3).at(1).toString().size(), 32767);
        QVERIFY(d.value("widths").toObject().isEmpty());
    }

    void fitsColumnsWhenAsked()
    {
        const QString file = path("fitted.xlsx");
        sheet::Application excel;
        excel.addWorkbook(file);
        excel.addSheet();
        excel.setValue(1, 1, QStringLiteral("отдел"));
        excel.setValue(1, 2, QStringLiteral("на балансе"));
        excel.setValue(2, 1, QStringLiteral("Бухгалтерия и склад"));
        excel.setValue(2, 2, 12.5);
        excel.autoFitColumns();
        excel.release();
        QVERIFY(shown_.isEmpty()); // not visible: not shown
        WBFIX_SKIP_WITHOUT_PEER();
        const QJsonObject w = dump(file).value("widths").toObject();
        QCOMPARE(w.keys(), (QStringList{"A", "B"}));
        QVERIFY(w.value("A").toDouble() > w.value("B").toDouble());
        QVERIFY(w.value("A").toDouble() >= 19);
        QVERIFY(w.value("B").toDouble() >= 10);
    }

    void refusesToGoBackARowAndLeavesNoFileUnreleased()
    {
        const QString file = path("unfinished.xlsx");
        {
            sheet::Application excel;
            excel.addWorkbook(file);
            excel.addSheet();
            excel.setValue(3, 1, QStringLiteral("x"));
            QVERIFY_THROWS_EXCEPTION(sheet::Error, excel.setValue(2, 1, QStringLiteral("y")));
        }
        QVERIFY(!QFile::exists(file));
    }

    // openpyxl writes real numbers and dates, shared strings and gaps; the reader
    // takes the sheet the workbook shows first, here the second one.
    void readsWhatThePeerWrites()
    {
        WBFIX_SKIP_WITHOUT_PEER();
        const QString file = path("peer.xlsx");
        QString error;
        wbfix::python(QStringLiteral(R"PY(
import sys, datetime, openpyxl
wb = openpyxl.Workbook()
first = wb.active
first.title = "other"
first["A1"] = "not this one"
ws = wb.create_sheet("данные")
ws.append(["Id", "кол-во", "дата", "прим"])
ws.append([7, 2.5, datetime.date(2003, 8, 5), "с запятой, тут"])
ws.append([8, -1e-7, datetime.datetime(2003, 8, 5, 10, 30), "  "])
ws["A4"] = True
ws["C4"] = 0.25
ws["C4"].number_format = "hh:mm"
ws["D4"] = 41000
ws["D4"].number_format = "0.00%"
ws["B6"] = "=1+1"
wb.active = 1
wb.save(sys.argv[1])
)PY"),
                      {file}, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const sheet::SheetData s = sheet::readWorkbook(file);
        QCOMPARE(s.name(), QStringLiteral("данные"));
        QCOMPARE(s.value(1, 2), QVariant(QStringLiteral("кол-во")));
        QCOMPARE(s.value(2, 1), QVariant(7.0));
        QCOMPARE(s.value(2, 2), QVariant(2.5));
        QCOMPARE(s.value(2, 3), QVariant(QDate(2003, 8, 5)));
        QCOMPARE(s.value(2, 4), QVariant(QStringLiteral("с запятой, тут")));
        QCOMPARE(s.value(3, 2), QVariant(-1e-7));
        QCOMPARE(s.value(3, 3), QVariant(QDateTime(QDate(2003, 8, 5), QTime(10, 30))));
        QCOMPARE(s.value(3, 4), QVariant(QStringLiteral("  ")));
        QCOMPARE(s.value(4, 1), QVariant(true));
        QCOMPARE(s.value(4, 2), QVariant());
        QCOMPARE(s.value(4, 3), QVariant(QTime(6, 0)));
        QCOMPARE(s.value(4, 4), QVariant(41000.0)); // a percentage is no date
        QCOMPARE(s.value(5, 1), QVariant());
        QCOMPARE(s.value(6, 2), QVariant()); // a formula with no stored value
    }

    // Parts as other programs write them: prefixed names, cells and rows without an
    // address, rich text with phonetic runs, escapes, inline strings, formulas with
    // stored values, the 1904 date system, built-in and custom date formats.
    void readsThePitfallsOfTheFormat()
    {
        const QByteArray main = wbfix::kMain;
        wbfix::Book b;
        b.workbookPr = "<x:workbookPr date1904=\"1\"/>";
        b.sharedStrings =
            "<?xml version=\"1.0\"?><x:sst xmlns:x=\"" + main
            + "\" count=\"4\">"
              "<x:si><x:t>plain</x:t></x:si>"
              "<x:si><x:r><x:rPr><x:b/></x:rPr><x:t>жир</x:t></x:r><x:r><x:t "
              "xml:space=\"preserve\"> и "
              "курсив</x:t></x:r><x:rPh sb=\"0\" eb=\"1\"><x:t>ФОНЕТИКА</x:t></x:rPh></x:si>"
              "<x:si><x:t>a_x000D_\nb _x005F_x0041_ &amp; &lt;</x:t></x:si>"
              "<x:si><x:t xml:space=\"preserve\">   </x:t></x:si>"
              "</x:sst>";
        b.styles =
            "<?xml version=\"1.0\"?><styleSheet xmlns=\"" + main
            + "\">"
              "<numFmts count=\"2\"><numFmt numFmtId=\"164\" formatCode=\"[$-419]d\\ mmmm\\ "
              "yyyy&quot;г.&quot;\"/>"
              "<numFmt numFmtId=\"165\" formatCode=\"#,##0.00&quot;d&quot;\"/></numFmts>"
              "<cellXfs count=\"4\"><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/><xf numFmtId=\"164\"/>"
              "<xf numFmtId=\"165\"/></cellXfs></styleSheet>";
        b.sheet =
            "<?xml version=\"1.0\"?><x:worksheet xmlns:x=\"" + main
            + "\"><x:sheetData>"
              "<x:row r=\"1\"><x:c t=\"s\"><x:v>0</x:v></x:c><x:c t=\"s\"><x:v>1</x:v></x:c>"
              "<x:c t=\"s\"><x:v>2</x:v></x:c><x:c r=\"E1\" t=\"s\"><x:v>3</x:v></x:c></x:row>"
              "<x:row><x:c "
              "t=\"inlineStr\"><x:is><x:r><x:t>ин</x:t></x:r><x:r><x:t>лайн</x:t></x:r></x:is></"
              "x:c>"
              "<x:c t=\"str\"><x:f>A1&amp;\"!\"</x:f><x:v>plain!</x:v></x:c>"
              "<x:c><x:f>1+1</x:f><x:v>2</x:v></x:c><x:c t=\"b\"><x:v>0</x:v></x:c>"
              "<x:c t=\"e\"><x:v>#N/A</x:v></x:c></x:row>"
              "<x:row r=\"4\"><x:c r=\"A4\" s=\"1\"><x:v>0</x:v></x:c><x:c r=\"B4\" "
              "s=\"2\"><x:v>36000</x:v></x:c>"
              "<x:c r=\"C4\" s=\"3\"><x:v>1.5E3</x:v></x:c><x:c r=\"D4\" "
              "t=\"d\"><x:v>2003-08-05</x:v></x:c>"
              "<!-- a comment --><x:c r=\"E4\"><x:v> -0.5 </x:v></x:c></x:row>"
              "<x:row r=\"3\"><x:c r=\"B3\"><x:v>3</x:v></x:c></x:row>"
              "</x:sheetData></x:worksheet>";
        const sheet::SheetData s = sheet::readWorkbook(book("pitfalls.xlsx", b));
        QCOMPARE(s.value(1, 1), QVariant(QStringLiteral("plain")));
        QCOMPARE(s.value(1, 2), QVariant(QStringLiteral("жир и курсив")));
        QCOMPARE(s.value(1, 3), QVariant(QStringLiteral("a\r\nb _x0041_ & <")));
        QCOMPARE(s.value(1, 4), QVariant());
        QCOMPARE(s.value(1, 5), QVariant(QStringLiteral("   ")));
        QCOMPARE(s.value(2, 1), QVariant(QStringLiteral("инлайн")));
        QCOMPARE(s.value(2, 2), QVariant(QStringLiteral("plain!")));
        QCOMPARE(s.value(2, 3), QVariant(2.0));
        QCOMPARE(s.value(2, 4), QVariant(false));
        QCOMPARE(s.value(2, 5), QVariant(QStringLiteral("#N/A")));
        QCOMPARE(s.value(3, 2), QVariant(3.0)); // rows out of order are still found
        QCOMPARE(s.value(4, 1), QVariant(QDate(1904, 1, 1)));
        QCOMPARE(s.value(4, 2), QVariant(QDate(1904, 1, 1).addDays(36000)));
        QCOMPARE(s.value(4, 3), QVariant(1500.0));
        QCOMPARE(s.value(4, 4), QVariant(QDate(2003, 8, 5)));
        QCOMPARE(s.value(4, 5), QVariant(-0.5));
        QCOMPARE(s.lastRow(), 4);
    }

    void dateFormats_data()
    {
        QTest::addColumn<int>("id");
        QTest::addColumn<QString>("code");
        QTest::addColumn<DateFormatKind>("kind");
        QTest::newRow("general") << 0 << "" << DateFormatKind::None;
        QTest::newRow("built-in date") << 14 << "" << DateFormatKind::Date;
        QTest::newRow("built-in date and time") << 22 << "" << DateFormatKind::DateTime;
        QTest::newRow("built-in time") << 20 << "" << DateFormatKind::Time;
        QTest::newRow("built-in number") << 4 << "" << DateFormatKind::None;
        QTest::newRow("custom general") << 164 << "General" << DateFormatKind::None;
        QTest::newRow("exponent") << 164 << "0.00E+00" << DateFormatKind::None;
        QTest::newRow("day first") << 164 << "dd.mm.yyyy" << DateFormatKind::Date;
        QTest::newRow("month name") << 164 << "mmm" << DateFormatKind::Date;
        QTest::newRow("minutes") << 164 << "mm:ss" << DateFormatKind::Time;
        QTest::newRow("elapsed hours") << 164 << "[h]:mm" << DateFormatKind::Time;
        QTest::newRow("with locale")
            << 164 << "[$-F800]dddd, mmmm dd, yyyy" << DateFormatKind::Date;
        QTest::newRow("quoted letters") << 164 << "0.0\" days\"" << DateFormatKind::None;
        QTest::newRow("escaped letter") << 164 << "0\\d" << DateFormatKind::None;
        QTest::newRow("colour") << 164 << "[Red]#,##0" << DateFormatKind::None;
        QTest::newRow("first section decides") << 164 << "0;dd" << DateFormatKind::None;
        QTest::newRow("date and time") << 164 << "dd/mm/yy h:mm AM/PM" << DateFormatKind::DateTime;
    }
    void dateFormats()
    {
        QFETCH(int, id);
        QFETCH(QString, code);
        QFETCH(DateFormatKind, kind);
        QCOMPARE(sheet::dateFormatKind(id, code), kind);
    }

    void escapes_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("text");
        QTest::newRow("none") << "a_b"
                              << "a_b";
        QTest::newRow("carriage return") << "a_x000D_b"
                                         << "a\rb";
        QTest::newRow("lower-case hex") << "_x000d_"
                                        << "\r";
        QTest::newRow("escaped underscore") << "_x005F_x000D_"
                                            << "_x000D_";
        QTest::newRow("not hex") << "_x00G0_"
                                 << "_x00G0_";
        QTest::newRow("too short") << "_x000D"
                                   << "_x000D";
    }
    void escapes()
    {
        QFETCH(QString, stored);
        QFETCH(QString, text);
        QCOMPARE(sheet::decodeEscapes(stored), text);
    }

    // Formulas that scripts write without a value read as empty but are told from
    // empty cells; a calculated empty text is just empty.
    void tellsFormulasWithoutAValue()
    {
        wbfix::Book b;
        b.sheet = wbfix::sheetXml(
            "<row r=\"1\"><c r=\"A1\"><f>B1*2</f><v></v></c><c r=\"B1\"><f>1+2</f></c>"
            "<c r=\"C1\" t=\"str\"><f>\"\"</f><v></v></c><c r=\"D1\"><f>3+4</f><v>7</v></c>"
            "<c r=\"E1\"><f t=\"shared\" ref=\"E1:E2\" si=\"0\">D1</f></c>"
            "<c r=\"F1\" t=\"b\"><f>TRUE()</f></c></row>"
            "<row r=\"2\"><c r=\"E2\"><f t=\"shared\" si=\"0\"/></c><c r=\"F2\"/></row>");
        const sheet::SheetData s = sheet::readWorkbook(book("formulas.xlsx", b));
        QString formula;
        QVERIFY(s.formulaWithoutValue(1, 1, &formula));
        QCOMPARE(formula, QStringLiteral("=B1*2"));
        QCOMPARE(s.value(1, 1), QVariant());
        QVERIFY(s.formulaWithoutValue(1, 2, &formula));
        QCOMPARE(formula, QStringLiteral("=1+2"));
        QVERIFY(!s.formulaWithoutValue(1, 3));
        QCOMPARE(s.value(1, 3), QVariant());
        QVERIFY(!s.formulaWithoutValue(1, 4));
        QCOMPARE(s.value(1, 4), QVariant(7.0));
        QVERIFY(s.formulaWithoutValue(1, 5));
        QVERIFY(s.formulaWithoutValue(1, 6));
        QVERIFY(s.formulaWithoutValue(2, 5, &formula));
        QCOMPARE(formula, QStringLiteral("="));
        QVERIFY(!s.formulaWithoutValue(2, 6)); // an empty cell
        QVERIFY(!s.formulaWithoutValue(3, 1));
    }

    // A part is read in the encoding it declares; one whose bytes are not what it
    // declares, or that declares what cannot be read, is refused, never garbled.
    void readsPartsInTheirEncoding_data()
    {
        QTest::addColumn<QByteArray>("encoding"); // of the sheet and the shared strings
        QTest::addColumn<QByteArray>("declared"); // in their declarations; none when empty
        QTest::addColumn<QByteArray>("bom");
        QTest::addColumn<QString>("expected"); // the refusal; empty: read
        QTest::newRow("UTF-8") << QByteArray("UTF-8") << QByteArray("UTF-8") << QByteArray()
                               << QString();
        QTest::newRow("windows-1251") << QByteArray("windows-1251") << QByteArray("windows-1251")
                                      << QByteArray() << QString();
        // Qt on Windows has no converter for other code pages: the reader refuses them there.
        QTest::newRow("ISO-8859-5")
            << QByteArray("ISO-8859-5") << QByteArray("iso-8859-5") << QByteArray()
            << (support::kWindows ? QString("которую программа не читает") : QString());
        QTest::newRow("UTF-16LE no BOM") << QByteArray("UTF-16LE") << QByteArray("UTF-16")
                                         << QByteArray() << QString();
        QTest::newRow("UTF-16BE BOM") << QByteArray("UTF-16BE") << QByteArray("UTF-16")
                                      << QByteArray("\xFE\xFF") << QString();
        QTest::newRow("UTF-8 BOM over a declaration")
            << QByteArray("UTF-8") << QByteArray("windows-1251") << QByteArray("\xEF\xBB\xBF")
            << QString();
        QTest::newRow("cp1251 undeclared") << QByteArray("windows-1251") << QByteArray()
                                           << QByteArray() << QString("не в кодировке UTF-8");
        QTest::newRow("cp1251 declared UTF-8") << QByteArray("windows-1251") << QByteArray("UTF-8")
                                               << QByteArray() << QString("не в кодировке UTF-8");
        QTest::newRow("unknown") << QByteArray("UTF-8") << QByteArray("x-no-such-code")
                                 << QByteArray() << QString("которую программа не читает");
    }
    void readsPartsInTheirEncoding()
    {
        QFETCH(QByteArray, encoding);
        QFETCH(QByteArray, declared);
        QFETCH(QByteArray, bom);
        QFETCH(QString, expected);
        const QByteArray decl = declared.isEmpty()
                                    ? QByteArray("<?xml version=\"1.0\"?>")
                                    : "<?xml version=\"1.0\" encoding=\"" + declared + "\"?>";
        auto encode = [&](const QString& xml) {
            QStringEncoder enc(encoding.constData());
            // Qt has no single-byte code pages on Windows: the system converts there.
            QByteArray out = encoding == "windows-1251" ? support::toCodePage(xml, 1251)
                             : support::kWindows && encoding == "ISO-8859-5"
                                 ? support::toCodePage(xml, 28595)
                                 : enc.encode(xml);
            return bom + out;
        };
        const QString main = QString::fromLatin1(wbfix::kMain);
        wbfix::Book b;
        b.sharedStrings = encode(QString::fromUtf8(decl) + "<sst xmlns=\"" + main
                                 + "\"><si><t>стекло синее</t></si></sst>");
        b.sheet = encode(QString::fromUtf8(decl) + "<worksheet xmlns=\"" + main
                         + "\"><sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c>"
                           "<c r=\"B1\" t=\"inlineStr\"><is><t>ОФИС №1</t></is></c></row>"
                           "</sheetData></worksheet>");
        const QString f = book("encoding.xlsx", b);
        if (expected.isEmpty()) {
            const sheet::SheetData s = sheet::readWorkbook(f);
            QCOMPARE(s.value(1, 1), QVariant(QStringLiteral("стекло синее")));
            QCOMPARE(s.value(1, 2), QVariant(QStringLiteral("ОФИС №1")));
        } else {
            const QString m = refusal(f);
            QVERIFY2(m.contains(expected), qPrintable(m));
        }
    }

    void refusesBadFiles()
    {
        // Not a zip at all, and a workbook cut short.
        QFile text(path("notes.xlsx"));
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.write("Id;кол-во\n1;2\n");
        text.close();
        QVERIFY(refusal(text.fileName()).contains("не является книгой Excel"));

        wbfix::Book ok;
        ok.sheet = wbfix::sheetXml("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>");
        QFile whole(book("whole.xlsx", ok));
        QVERIFY(whole.open(QIODevice::ReadOnly));
        const QByteArray bytes = whole.readAll();
        QFile cut(path("cut.xlsx"));
        QVERIFY(cut.open(QIODevice::WriteOnly));
        cut.write(bytes.left(bytes.size() * 2 / 3));
        cut.close();
        QVERIFY(refusal(cut.fileName()).contains("повреждён"));
        QVERIFY(refusal(path("missing.xlsx")).contains("Не удалось открыть"));

        // A zip without a workbook, broken markup, a string that is not there.
        QVERIFY(wbfix::writeZip(path("nobook.xlsx"), {{"a.txt", "a"}}).isEmpty());
        QVERIFY(refusal(path("nobook.xlsx")).contains("нет книги"));
        // An OpenDocument spreadsheet gets the same hint as an old .xls.
        QVERIFY(wbfix::writeZip(path("list.ods"),
                                {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"},
                                 {"content.xml", "<office:document-content/>"}})
                    .isEmpty());
        QCOMPARE(refusal(path("list.ods")),
                 QStringLiteral("Файл \"list.ods\" сохранён в формате OpenDocument (.ods), а не "
                                "как книга Excel (.xlsx): сохраните его в формате книги Excel "
                                "(.xlsx) и загрузите снова"));
        wbfix::Book broken;
        broken.sheet = wbfix::sheetXml("<row r=\"1\"><c r=\"A1\"><v>1</v></row>");
        QVERIFY(refusal(book("broken.xlsx", broken)).contains("повреждён"));
        wbfix::Book dangling;
        dangling.sheet = wbfix::sheetXml("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>5</v></c></row>");
        QVERIFY(refusal(book("dangling.xlsx", dangling)).contains("повреждён"));
    }

    // What the libraries refuse is told in Russian, with the part and the reason.
    void namesThePartAndTheReason_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QString>("says");
        QTest::newRow("unknown tag") << "tag"
                                     << "(\"tag.xlsx\", часть xl/worksheets/sheet1.xml): "
                                        "неизвестный вид тега (байт ";
        QTest::newRow("two parts of one name") << "twice"
                                               << "в архиве книги две части с одним именем";
        QTest::newRow("damaged compressed data")
            << "deflate"
            << "(xl/worksheets/sheet1.xml): сжатые данные части "
               "испорчены";
    }

    void namesThePartAndTheReason()
    {
        QFETCH(QString, damage);
        QFETCH(QString, says);
        QByteArray rows;
        for (int r = 1; r <= 2000; ++r)
            rows += "<row r=\"" + QByteArray::number(r) + "\"><c r=\"A" + QByteArray::number(r)
                    + "\"><v>" + QByteArray::number(r * 7919 % 10007) + "</v></c></row>";
        wbfix::Book b;
        b.sheet = wbfix::sheetXml(
            damage == "tag" ? "<row r=\"1\"><c r=\"A1\"><v>1</v></c><1/></row>" : rows);
        const QString f = book(damage + ".xlsx", b);
        if (damage == "twice") {
            WBFIX_SKIP_WITHOUT_PEER();
            QStringList args{"-c",
                             "import sys, zipfile\n"
                             "z = zipfile.ZipFile(sys.argv[1], 'a')\n"
                             "z.writestr('xl/worksheets/sheet1.xml', '<worksheet/>')\n"
                             "z.close()\n",
                             f};
            QProcess py;
            py.start("/usr/bin/python3", args);
            QVERIFY(py.waitForFinished(30000));
            QCOMPARE(py.exitCode(), 0);
        } else if (damage == "deflate") {
            QFile z(f);
            QVERIFY(z.open(QIODevice::ReadWrite));
            QByteArray bytes = z.readAll();
            const QByteArray name = "xl/worksheets/sheet1.xml";
            const qsizetype at = bytes.indexOf(name); // its local header comes first
            QVERIFY(at >= 30);
            const int extra = quint8(bytes[at - 2]) | (quint8(bytes[at - 1]) << 8);
            const qsizetype data = at + name.size() + extra;
            for (int k = 0; k < 64; ++k)
                bytes[data + 20 + k] = char(0xff);
            QVERIFY(z.seek(0));
            z.write(bytes);
        }
        const QString m = refusal(f);
        QVERIFY2(m.contains(says), qPrintable(m));
        for (const char* english : {"Could not", "exists", "Zlib", "error", "CRC", "Error"})
            QVERIFY2(!m.contains(QLatin1String(english)), qPrintable(m));
    }

    // An encrypted workbook is an OLE compound file holding the encrypted package;
    // an old .xls is one too, without it.
    void refusesCompoundFiles()
    {
        auto compound = [&](const QString& name, const QString& stream) {
            QByteArray f(1024, '\0');
            f.replace(0, 8, QByteArray::fromHex("D0CF11E0A1B11AE1"));
            f[0x1E] = 9; // 512-byte sectors
            // first directory sector: 0 (the sector after the header)
            auto entry = [&](int at, const QString& n) {
                for (int i = 0; i < n.size(); ++i) {
                    f[512 + at * 128 + 2 * i] = char(n.at(i).unicode() & 0xFF);
                    f[512 + at * 128 + 2 * i + 1] = char(n.at(i).unicode() >> 8);
                }
                f[512 + at * 128 + 0x40] = char((n.size() + 1) * 2);
            };
            entry(0, QStringLiteral("Root Entry"));
            entry(1, stream);
            QFile out(path(name));
            if (!out.open(QIODevice::WriteOnly))
                qFatal("cannot write");
            out.write(f);
            return out.fileName();
        };
        QVERIFY(refusal(compound("secret.xlsx", "EncryptionInfo")).contains("зашифрована"));
        QVERIFY(refusal(compound("old.xls", "Workbook")).contains("97-2003"));
    }

    // A part that unpacks to more than the bound is refused before it is unpacked;
    // so is a sheet with values beyond the last row read.
    void refusesHostileSizes()
    {
        wbfix::Book bomb;
        bomb.sheet = wbfix::sheetXml("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>");
        const QString bombFile = book("bomb.xlsx", bomb);
        QCOMPARE(wbfix::declareSize(bombFile, "xl/worksheets/sheet1.xml", 3u << 30), QString());
        QVERIFY(refusal(bombFile).contains("слишком велика"));

        QByteArray rows;
        rows.reserve(60 << 20);
        for (int r = 1; r <= 1000000; ++r)
            rows += "<row r=\"" + QByteArray::number(r) + "\"><c r=\"A" + QByteArray::number(r)
                    + "\"><v>" + QByteArray::number(r) + "</v></c></row>";
        wbfix::Book million;
        million.sheet = wbfix::sheetXml(rows);
        const QString m = refusal(book("million.xlsx", million));
        QVERIFY2(m.contains("слишком велик") && m.contains("300000"), qPrintable(m));

        // What is unpacked counts, whatever the directory declares: here the parts
        // together outgrow the bound while each is below its own.
        sheet::ReadLimits small;
        small.maxTotalBytes = 4096;
        wbfix::Book padded;
        padded.sheet =
            wbfix::sheetXml("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>" + QByteArray(8192, ' '));
        QVERIFY(refusal(book("padded.xlsx", padded), small).contains("слишком велика"));
        small = {};
        small.maxCells = 2;
        wbfix::Book three;
        three.sheet = wbfix::sheetXml("<row><c><v>1</v></c><c><v>2</v></c><c><v>3</v></c></row>");
        QVERIFY(refusal(book("three.xlsx", three), small).contains("больше 2"));
    }

    // A sheet is read in pieces cut at row boundaries, by plain search, or by the tag
    // scanner where comments could hide a boundary: both give every row back.
    void readsLargeSheetsInPieces()
    {
        QByteArray rows;
        for (int r = 1; r <= 20000; ++r)
            rows += "<x:row r=\"" + QByteArray::number(r)
                    + "\"><x:c t=\"inlineStr\"><x:is><x:t>строка " + QByteArray::number(r)
                    + "</x:t></x:is></x:c><x:c><x:v>" + QByteArray::number(r * 0.5)
                    + "</x:v></x:c></x:row>"
                    + (r % 7000 == 0 ? "<x:row r=\"" + QByteArray::number(r) + "0000\"/>" : "");
        const QByteArray head = QByteArray("<?xml version=\"1.0\"?><x:worksheet xmlns:x=\"")
                                + wbfix::kMain + "\"><x:sheetData>";
        const QByteArray tail = "</x:sheetData></x:worksheet>";
        for (const QByteArray& extra : {QByteArray(), QByteArray("<!-- </x:row> -->")}) {
            wbfix::Book b;
            b.sheet = head + extra + rows + extra + tail;
            const sheet::SheetData s = sheet::readWorkbook(book("large.xlsx", b));
            QCOMPARE(s.lastRow(), 20000);
            QCOMPARE(s.cellCount(), qint64(40000));
            for (int r = 1; r <= 20000; ++r) {
                if (s.value(r, 1).toString() != QStringLiteral("строка %1").arg(r)
                    || s.value(r, 2).toDouble() != r * 0.5)
                    QFAIL(qPrintable(QStringLiteral("row %1 read wrong").arg(r)));
            }
        }
    }

    // Plain rows of values are read straight from the text; anything else goes
    // through the XML parser. Both must read the same cells, and refuse the same
    // way: the same sheet is read once as it is and once sent to the parser.
    // `plain`: the rows are read straight from the text.
    void readsPlainRowsAsTheParserDoes_data()
    {
        QTest::addColumn<QByteArray>("rows");
        QTest::addColumn<bool>("plain");
        QTest::newRow("as programs write")
            << QByteArray("<row r=\"1\" spans=\"1:4\" x14ac:dyDescent=\"0.25\"><c r=\"A1\" t=\"s\">"
                          "<v>0</v></c><c r=\"B1\" s=\"1\"><v>36000</v></c><c r=\"C1\" s=\"0\">"
                          "<v> -0.5 </v></c><c r=\"D1\" t=\"s\" s=\"1\"><v>2</v></c></row>")
            << true;
        QTest::newRow("no references, empty values")
            << QByteArray("<row><c><v>1</v></c><c t=\"b\"><v>1</v></c><c t=\"b\"><v>true</v></c>"
                          "</row><row><c t=\"e\"><v>#N/A</v></c><c/><c><v/></c><c><v></v></c>"
                          "<c t=\"s\"><v>1</v></c><c><v>  </v></c><c t=\"n\"><v>x1</v></c></row>")
            << true;
        QTest::newRow("prefixes, quotes, blanks")
            << QByteArray("<x:row r='2'>\n <x:c r='B2' t='str'><x:v>a > b</x:v></x:c>\n"
                          " <x:c\n r=\"C2\"  t = \"d\" ><x:v>2003-08-05</x:v></x:c></x:row>"
                          "<row r=\"3\"/> text <row r=\"5\"><c r=\"C5\" t=\"str\"><v> </v></c>"
                          " <c r=\"D7\"><v>7</v></c><c><v>8</v></c></row><row><c><v>9</v></c></row>")
            << true;
        QTest::newRow("repeated attributes")
            << QByteArray("<row r=\"2\" r=\"3\"><c r=\"A2\" r=\"B2\" t=\"s\" t=\"n\"><v>4</v></c></row>")
            << true;
        QTest::newRow("bad reference")
            << QByteArray("<row><c r=\"A1\"><v>1</v></c><c r=\"1A\"><v>1</v></c></row>") << true;
        QTest::newRow("a reference") << QByteArray("<row r=\"1\"><c r=\"A1\" t=\"str\"><v>a &amp; "
                                                   "b</v></c></row>")
                                     << false;
        QTest::newRow("carriage return")
            << QByteArray("<row r=\"1\"><c r=\"A1\" t=\"str\"><v>a\r\nb</v></c></row>") << false;
        QTest::newRow("tab in an attribute")
            << QByteArray("<row r=\"1\"><c r=\"A\t1\"><v>1</v></c></row>") << false;
        QTest::newRow("formula") << QByteArray("<row r=\"1\"><c r=\"A1\"><f>1+1</f><v>2</v></c>"
                                               "<c r=\"B1\"><f>A1*2</f></c></row>")
                                 << false;
        QTest::newRow("inline string")
            << QByteArray("<row><c t=\"inlineStr\"><is><t>a</t></is></c></row>") << false;
        QTest::newRow("two values")
            << QByteArray("<row r=\"1\"><c r=\"A1\"><v>1</v><v>2</v></c></row>") << false;
        QTest::newRow("unclosed cell")
            << QByteArray("<row r=\"1\"><c r=\"A1\"><v>1</v></row>") << false;
        QTest::newRow("bad attribute name")
            << QByteArray("<row r=\"1\"><c 1r=\"A1\"><v>1</v></c></row>") << false;
        QByteArray many;
        for (int r = 1; r <= 12000; ++r)
            many += "<row r=\"" + QByteArray::number(r) + "\"><c r=\"A" + QByteArray::number(r)
                    + "\" t=\"s\"><v>" + QByteArray::number(r % 3) + "</v></c><c r=\"B"
                    + QByteArray::number(r) + "\" s=\"1\"><v>" + QByteArray::number(r) + ".5</v>"
                    + "</c></row>";
        QTest::newRow("many pieces") << many << true;
    }

    void readsPlainRowsAsTheParserDoes()
    {
        QFETCH(QByteArray, rows);
        QFETCH(bool, plain);
        wbfix::Book b;
        b.sharedStrings = QByteArray("<sst xmlns=\"") + wbfix::kMain
                          + "\"><si><t>ноль</t></si><si><t/></si><si><t>два</t></si></sst>";
        b.styles = QByteArray("<styleSheet xmlns=\"") + wbfix::kMain
                   + "\"><cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/></cellXfs></styleSheet>";
        struct Read {
            QString refusal;
            QStringList cells;
        };
        auto read = [&](const QByteArray& data, const QString& name) {
            b.sheet = wbfix::sheetXml(data);
            Read out;
            try {
                const sheet::SheetData s = sheet::readWorkbook(book(name, b));
                out.cells << QString::number(s.lastRow()) << QString::number(s.cellCount());
                for (int r = 1; r <= s.lastRow() + 1; ++r)
                    for (int c = 1; c <= 8; ++c) {
                        QString formula;
                        const QVariant v = s.value(r, c);
                        if (v.isValid() || s.formulaWithoutValue(r, c, &formula))
                            out.cells << QStringLiteral("%1,%2 %3 %4 %5")
                                             .arg(r)
                                             .arg(c)
                                             .arg(QString::fromLatin1(v.typeName()), v.toString(),
                                                  formula);
                    }
            } catch (const sheet::Error& e) {
                out.refusal = e.message();
            }
            return out;
        };
        const Read direct = read(rows, QStringLiteral("rows.xlsx"));
        // A comment, and a carriage return after every cell, which the plain
        // reading leaves to the parser in every piece.
        QByteArray toParser = rows + "<!-- to the parser -->";
        toParser.replace("</c>", "</c>\r").replace("</x:c>", "</x:c>\r");
        const Read parsed = read(toParser, QStringLiteral("rows.xlsx"));
        QCOMPARE(direct.refusal, parsed.refusal);
        QCOMPARE(direct.cells, parsed.cells);

        // Which way the rows went.
        sheet::SheetData data;
        const sheet::ReadLimits limits;
        sheet::SheetBuilder builder(data, limits, QStringLiteral("x.xlsx"));
        for (int i = 0; i < 3; ++i)
            builder.addShared(QStringLiteral("s"));
        bool took = false;
        try {
            took = builder.plainRows(rows.constData(), size_t(rows.size()));
        } catch (const sheet::Error&) {
            took = true; // read straight, and refused a cell
        }
        QCOMPARE(took, plain);
    }

    void readsAnEmptySheet()
    {
        wbfix::Book empty;
        empty.sheet = wbfix::sheetXml("");
        const sheet::SheetData s = sheet::readWorkbook(book("empty.xlsx", empty));
        QVERIFY(s.isEmpty());
        QCOMPARE(s.lastRow(), 0);
        QCOMPARE(s.value(1, 1), QVariant());
    }
};

QTEST_GUILESS_MAIN(TestSpreadsheet)
#include "test_spreadsheet.moc"
