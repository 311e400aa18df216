// Writes on a full disk and on a read-only data directory (a small tmpfs mounted
// by the test, so it needs root): a post, the column-width saves, a list-file save,
// an export, a backup and a restore each fail with a message that names the file
// and says, in Russian, what happened to the disk, and every file stays as it was.
#include "support/datadir.h"
#include "support/host.h"
#include "../support/dialog_script.h"

#include "../support/modal_script.h"

#include "app/startup.h"
#include "backup/packerp.h"
#include "balances/office_bal.h"
#include "catalogue/group_ops.h"
#include "catalogue/nomen.h"
#include "exchange/export.h"
#include "lists/listwindow.h"
#include "platform/db/error.h"
#include "platform/db/query.h"
#include "platform/process/start.h"
#include "platform/ui/listfile.h"
#include "platform/ui/locale.h"
#include "receipts/prihodniki.h"
#include "stocktaking/count_window.h"
#include "stocktaking/counts.h"
#include "store/tables.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDirIterator>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

namespace {

QStringList snapshot(const QString& dir)
{
    QStringList out;
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // An empty journal holds nothing to roll back; the engine ignores and removes
        // it. The engine's transient name file holds no data either.
        if (it.fileName() == QLatin1String("filler")
            || it.fileName() == QLatin1String("mervano-tx")
            || (it.fileName().endsWith(QLatin1String("-journal")) && it.fileInfo().size() == 0))
            continue;
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        out << QStringLiteral("%1 %2").arg(
            QDir(dir).relativeFilePath(path),
            QString::fromLatin1(
                QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha1).toHex()));
    }
    out.sort();
    return out;
}

bool run(const QStringList& args)
{
    QProcess p;
    p.start(args.first(), args.mid(1));
    return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

} // namespace

class TestRobustDisk : public QObject {
    Q_OBJECT
    QTemporaryDir base_;
    QString mnt_, data_, home_;
    QString archive_; // a good backup of the data, off the test's disk
    int started_ = 0;
    bool mounted_ = false;

    // Makes the disk full (a filler file takes every free block) or read-only.
    bool impose(const QString& condition)
    {
        if (condition == QLatin1String("read-only")) {
            // No file may stay open for writing over a remount: the tables reopen
            // read-only at their next use.
            db::Database::instance().closeAll();
            return run({QStringLiteral("mount"), QStringLiteral("-o"), QStringLiteral("remount,ro"),
                        mnt_});
        }
        const int fd = ::open(QFile::encodeName(mnt_ + QStringLiteral("/filler")).constData(),
                              O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0)
            return false;
        const QByteArray block(4096, 'f');
        for (int chunk : {4096, 512, 1})
            while (::write(fd, block.constData(), chunk) == chunk) {
            }
        ::close(fd);
        const int probe = ::open(QFile::encodeName(mnt_ + QStringLiteral("/probe")).constData(),
                                 O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const bool full = ::write(probe, block.constData(), 1) != 1;
        ::close(probe);
        ::unlink(QFile::encodeName(mnt_ + QStringLiteral("/probe")).constData());
        return full;
    }
    bool lift(const QString& condition)
    {
        if (condition == QLatin1String("read-only"))
            return run({QStringLiteral("mount"), QStringLiteral("-o"), QStringLiteral("remount,rw"),
                        mnt_});
        return QFile::remove(mnt_ + QStringLiteral("/filler"));
    }

private slots:
    void initTestCase()
    {
        if (!support::runningAsRoot())
            QSKIP("mounting the test's tmpfs needs root");
        QVERIFY(base_.isValid());
        mnt_ = base_.filePath(QStringLiteral("mnt"));
        QVERIFY(QDir().mkpath(mnt_));
        if (!run({QStringLiteral("mount"), QStringLiteral("-t"), QStringLiteral("tmpfs"),
                  QStringLiteral("-o"), QStringLiteral("size=4m"), QStringLiteral("tmpfs"), mnt_}))
            QSKIP("no tmpfs could be mounted here");
        mounted_ = true;
        data_ = mnt_ + QStringLiteral("/data");
        home_ = mnt_ + QStringLiteral("/home");
        QVERIFY(QDir().mkpath(data_) && QDir().mkpath(home_));
        qputenv("HOME", QFile::encodeName(home_));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home_ + QStringLiteral("/.config")));
        QVERIFY(QDir().mkpath(exchange::exportFolder()));
        QCOMPARE(support::makeTables(data_, store::schema().tableNames()), QString());
        QCOMPARE(support::execOnFile(
                     data_ + QStringLiteral("/nomen.DB"),
                     {QStringLiteral(
                          "INSERT INTO nomen (Artikul, Name, Ostatok) VALUES ('A1', 'Болт', 3)"),
                      QStringLiteral(
                          "INSERT INTO nomen (Artikul, Name, Ostatok) VALUES ('A2', 'Гайка', 4)")}),
                 QString());
        QLocale::setDefault(ui::programLocale(QLocale(QLocale::Russian, QLocale::Russia)));
        QVERIFY(QDir::setCurrent(data_));
        db::Database::instance().setDirectory(data_);
        CreateForms();
        // Width and list files that exist before, so that a failed save could damage them.
        QVERIFY(Form_prihod->list()->saveWidths());
        QVERIFY(Form_nomen->list()->saveWidths());
        Form_office_bal->N_save_widthClick();
        QVERIFY(ui::writeListFile(QStringLiteral("spisok.txt"),
                                  {QStringLiteral("Болт"), QStringLiteral("Гайка")}));
        // An older archive where the backup goes: a failed backup must leave it.
        QFile old(home_ + QStringLiteral("/backup.7z"));
        QVERIFY(old.open(QIODevice::WriteOnly) && old.write("an older archive") > 0);
        old.close();
        test::DialogScript quiet;
        Form_packer->Edit1->setText(QStringLiteral("kvob"));
        // A restore that went through would restart the program: counted instead.
        proc::setStartSeam([this](const QString&, const QStringList&, const QString&) {
            ++started_;
            return true;
        });
        backup::setEndProgram([] {});
        archive_ = base_.filePath(QStringLiteral("good.7z"));
        test::DialogScript dialogs;
        dialogs.file(archive_);
        test::ModalScript modal;
        modal.on<TForm_packer>(
            Form_packer, [](TForm_packer* w) { QTest::mouseClick(w->Button1, Qt::LeftButton); });
        Form_packer->showModal();
        VERIFY_MODAL(modal);
        QCOMPARE(dialogs.messages(), QStringList{QStringLiteral("архив записан:\n") + archive_});
    }
    void cleanupTestCase()
    {
        proc::setStartSeam(nullptr);
        backup::setEndProgram(nullptr);
        if (!mounted_)
            return;
        DestroyForms();
        db::Database::instance().closeAll();
        QDir::setCurrent(base_.path());
        run({QStringLiteral("umount"), mnt_});
    }

    void writeFailsCleanly_data()
    {
        QTest::addColumn<QString>("condition");
        QTest::addColumn<QString>("operation");
        for (const char* c : {"full", "read-only"})
            for (const char* op :
                 {"post", "receipt widths", "item widths", "office widths", "list file", "export",
                  "backup", "restore", "category", "recount", "count"})
                QTest::newRow(
                    qPrintable(QStringLiteral("%1, %2").arg(QLatin1String(c), QLatin1String(op))))
                    << QString::fromLatin1(c) << QString::fromLatin1(op);
    }

    void writeFailsCleanly()
    {
        QFETCH(QString, condition);
        QFETCH(QString, operation);
        if (!store::nomenTable().isOpen())
            store::nomenTable().open();
        // A temporary file that the backup deletes first: on a full disk it goes.
        const QString temp = data_ + QStringLiteral("/del1.mb");
        const bool withTemp =
            operation == QLatin1String("backup") && condition == QLatin1String("read-only");
        if (withTemp) {
            QFile f(temp);
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write("scratch") > 0);
        }
        // A count with one difference, to be posted on the failing disk.
        qint64 count = 0;
        if (operation == QLatin1String("count")) {
            try {
                // A connection of its own: the last one may have opened the files read-only.
                db::Database::instance().closeAll();
                count = stocktaking::startCount({});
                const stocktaking::Line first = stocktaking::lines(count).value(0);
                stocktaking::setFakt(count, first.id, first.uchet + 1);
                store::prihodTable().open(); // its lock file is the running program's
            } catch (const db::Error& e) {
                QFAIL(qPrintable(e.message()));
            }
        }
        const QStringList before = snapshot(mnt_);
        QVERIFY(impose(condition));
        test::DialogScript dialogs;
        // The lists as the user sees them, open over the changed directory.
        QVERIFY(Form_prihod->list()->refresh());
        QVERIFY(Form_nomen->list()->refresh());
        Form_office_bal->N_updateClick();
        QVERIFY(Form_office_bal->Query1->isActive());
        QVERIFY2(dialogs.requests().isEmpty(), qPrintable(dialogs.report()));
        QString failure; // the message the user gets
        if (operation == QLatin1String("post")) {
            db::Table& t = store::nomenTable();
            try {
                if (!t.isOpen())
                    t.open();
                t.append();
                t.setValue(QStringLiteral("Name"), QString(3000, QChar(u'Ж')));
                t.post();
            } catch (const db::Error& e) {
                failure = e.message();
                if (t.isOpen())
                    t.cancel();
            }
        } else if (operation == QLatin1String("receipt widths")) {
            QVERIFY(!Form_prihod->list()->saveWidths());
        } else if (operation == QLatin1String("item widths")) {
            Form_nomen->N_widthsClick();
        } else if (operation == QLatin1String("office widths")) {
            Form_office_bal->N_save_widthClick();
        } else if (operation == QLatin1String("list file")) {
            QString error;
            QVERIFY(!ui::writeListFile(QStringLiteral("spisok.txt"), {QStringLiteral("Шуруп")},
                                       &error));
            failure = error;
        } else if (operation == QLatin1String("backup")) {
            dialogs.file(home_ + QStringLiteral("/backup.7z"));
            test::ModalScript modal;
            modal.on<TForm_packer>(Form_packer, [](TForm_packer* w) {
                QTest::mouseClick(w->Button1, Qt::LeftButton);
            });
            Form_packer->showModal();
            VERIFY_MODAL(modal);
            // Each step before the archive says which file the disk refused.
            QStringList steps;
            if (withTemp)
                steps << QStringLiteral("не удалось стереть временный файл del1.mb\ndel1.mb: ");
            QStringList files;
            for (const db::TableDef& t : store::schema().tables)
                files << t.fileName;
            files.sort(Qt::CaseInsensitive); // packed in the order of the directory's listing
            for (const QString& t : std::as_const(files))
                steps << QStringLiteral("не удалось упаковать %1\n%1: ").arg(t);
            QCOMPARE(dialogs.messages().size(), steps.size() + 1);
            for (qsizetype i = 0; i < steps.size(); ++i)
                QCOMPARE(dialogs.messages()[i],
                         steps[i]
                             + (condition == QLatin1String("full")
                                    ? QStringLiteral("нет места на диске")
                                    : QStringLiteral("диск только для чтения")));
        } else if (operation == QLatin1String("restore")) {
            // Over the working directory: extracting into its staging folder fails.
            dialogs.file(archive_).answer(ui::dlg::No).answer(ui::dlg::Yes);
            test::ModalScript modal;
            modal.on<TForm_packer>(Form_packer, [](TForm_packer* w) {
                QTest::mouseClick(w->Button3, Qt::LeftButton);
            });
            Form_packer->showModal();
            VERIFY_MODAL(modal);
            VERIFY_DIALOGS(dialogs);
            QCOMPARE(started_, 0);
        } else if (operation == QLatin1String("category")) {
            dialogs.answer(ui::dlg::Ok).input(QStringLiteral("окна"));
            catalogue::GroupSetCategory(*Form_nomen->Query1, {});
        } else if (operation == QLatin1String("recount")) {
            // Both listed balances differ from their documents (none): both are written.
            catalogue::GroupRecountStock(*Form_nomen->Query1, Form_nomen, {});
        } else if (operation == QLatin1String("export")) {
            QCOMPARE(exchange::exportItems(*Form_nomen->Query1), QString());
        } else if (operation == QLatin1String("count")) {
            dialogs.answer(ui::dlg::Ok);
            Form_invent->showCount(count);
            Form_invent->postClick();
            Form_invent->hide();
        }
        if (failure.isEmpty() && !dialogs.requests().isEmpty())
            failure = dialogs.last().text;
        QVERIFY(lift(condition));
        QVERIFY2(!failure.isEmpty(), "the failure was not reported");
        qInfo("%s", qPrintable(failure));
        // A table write says what happened to the disk and names its file.
        if (operation == QLatin1String("post") || operation == QLatin1String("category")
            || operation == QLatin1String("recount")) {
            QVERIFY2(failure.startsWith(QLatin1String("nomen.DB: ")), qPrintable(failure));
            QVERIFY2(failure.contains(condition == QLatin1String("full")
                                          ? QStringLiteral("нет места на диске")
                                          : QStringLiteral("только для чтения")),
                     qPrintable(failure));
            QVERIFY2(!failure.contains(QLatin1String("no transaction")), qPrintable(failure));
        }
        if (operation == QLatin1String("count")) {
            // Nothing posted: the count is still running, to be posted again later.
            QVERIFY2(failure.contains(QLatin1String(".DB: ")) && failure.contains(condition == QLatin1String("full")
                                                                                       ? QStringLiteral("нет места на диске")
                                                                                       : QStringLiteral("только для чтения")),
                     qPrintable(failure));
            QCOMPARE(stocktaking::count(count).state, stocktaking::kRunning);
        }
        const QString reason = condition == QLatin1String("full")
                                   ? QStringLiteral("нет места на диске")
                                   : QStringLiteral("диск только для чтения");
        // Every other write says what it wrote, and why it could not, in one line.
        QString file;
        if (operation == QLatin1String("export"))
            file = QDir::toNativeSeparators(exchange::exportFolder()) + QLatin1Char('/');
        else if (operation == QLatin1String("backup"))
            file = home_ + QStringLiteral("/backup.7z");
        else if (operation == QLatin1String("restore"))
            file = data_;
        if (!file.isEmpty()) {
            const QString line = failure.section(QLatin1Char('\n'), 1, 1);
            if (operation == QLatin1String("export")) {
                QVERIFY2(failure.contains(file) && failure.contains(QLatin1String(".xlsx\": ")),
                         qPrintable(failure));
                QVERIFY2(failure.endsWith(reason), qPrintable(failure));
            } else {
                QCOMPARE(line, file + QStringLiteral(": ") + reason
                                   + (operation == QLatin1String("restore")
                                          ? QStringLiteral("; данные не изменены")
                                          : QString()));
            }
            QCOMPARE(failure.section(QLatin1Char('\n'), 0, 0),
                     operation == QLatin1String("export") ? failure
                     : operation == QLatin1String("backup")
                         ? QStringLiteral("архив не записан!")
                         : QStringLiteral("восстановление не удалось, данные не изменены!"));
            for (const char* english : {"ZIP", "Read-only", "No space", "errno", "7-Zip"})
                QVERIFY2(!failure.contains(QLatin1String(english)), qPrintable(failure));
        }
        const QStringList after = snapshot(mnt_);
        if (withTemp)
            QVERIFY(QFile::remove(temp));
        for (const QString& s : after)
            if (!before.contains(s))
                qInfo("changed: %s", qPrintable(s));
        QCOMPARE(after, before);
        // The tables are whole and still usable.
        db::Query q;
        q.setSql({QStringLiteral("select count(*) as n from nomen")});
        q.open();
        QCOMPARE(q.valueAt(0, 0).toInt(), 2);
    }
};

QTEST_MAIN(TestRobustDisk)
#include "test_robust_disk.moc"
