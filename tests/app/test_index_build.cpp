// The window that builds an older directory's substring indexes after the start,
// with the program's lists and writes going on meanwhile.
#include "app/indexbuild.h"
#include "platform/db/database.h"
#include "platform/db/dialect.h"
#include "platform/db/tablefile.h"
#include "support/datadir.h"

#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QTest>

#include <memory>

class TestIndexBuild : public QObject {
    Q_OBJECT
    std::unique_ptr<support::DataDir> data_;

private slots:
    void init();
    void cleanup();
    void olderDirectoryBuiltBesideTheWindow();
    void completeDirectoryShowsNothing();
};

namespace {

const char* kFilter = "SELECT Id FROM nomen WHERE Upper(Name) like '%ЛЕНТА 1777%' ORDER BY Id";

// The rows of the filter, by a scan, and whether the program's statement uses the index.
QStringList filtered(bool* indexed)
{
    db::Database& db = db::Database::instance();
    const QString sql = QString::fromUtf8(kFilter);
    *indexed = db::translateSql(sql, db).contains(QStringLiteral("_fts MATCH"));
    QStringList out;
    db::Statement st = db.prepare(sql);
    while (st.step())
        out << st.columnText(0);
    return out;
}

} // namespace

void TestIndexBuild::init()
{
    // Enough rows for several steps of the build.
    data_ = std::make_unique<support::DataDir>(QHash<QString, QStringList>{
        {"nomen",
         {"WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 60000) "
          "INSERT INTO nomen (Id, Artikul, Name) SELECT x, 'AB-' || x, 'Лента ' || x FROM c"}}});
}

void TestIndexBuild::cleanup()
{
    data_.reset();
}

void TestIndexBuild::olderDirectoryBuiltBesideTheWindow()
{
    QCOMPARE(data_->exec(QStringLiteral("nomen"),
                         {"DROP TRIGGER nomen_fts_insert", "DROP TRIGGER nomen_fts_delete",
                          "DROP TRIGGER nomen_fts_update", "DROP TABLE nomen_fts"}),
             QString());
    support::useDirectory(data_->path());
    QPointer<QWidget> window = indexbuild::start(data_->path(), nullptr);
    QVERIFY(window);
    QVERIFY(window->isVisible());
    QCOMPARE(window->findChild<QLabel*>()->text(),
             QStringLiteral("строю индекс для поиска по части слова…"));
    QVERIFY(window->findChild<QProgressBar*>());
    // The program reads and writes meanwhile, by a scan until the index is whole.
    bool indexed = true;
    const QStringList before = filtered(&indexed);
    QVERIFY(!before.isEmpty());
    support::execOnProgram(
        QStringLiteral("INSERT INTO nomen (Id, Name) VALUES (70000, 'лента 1777 новая')"));
    support::execOnProgram(
        QStringLiteral("UPDATE nomen SET Name = 'Лента 1777 другая' WHERE Id = 59999"));
    QTRY_VERIFY_WITH_TIMEOUT(!window, 60000);
    const QStringList after = filtered(&indexed);
    QVERIFY(indexed);
    QCOMPARE(after, QStringList(before) << QStringLiteral("59999") << QStringLiteral("70000"));
    QVERIFY(!db::SubstringIndexBuild(data_->path(QStringLiteral("nomen.DB")),
                                     *store::schema().table(QStringLiteral("nomen")))
                 .pending());
}

void TestIndexBuild::completeDirectoryShowsNothing()
{
    QVERIFY(!indexbuild::start(data_->path(), nullptr));
    bool indexed = false;
    QVERIFY(!filtered(&indexed).isEmpty());
    QVERIFY(indexed);
}

QTEST_MAIN(TestIndexBuild)
#include "test_index_build.moc"
