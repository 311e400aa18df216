// mervano-guide-html GUIDE.md OUT.html: the user guide as one HTML page, for a
// desktop whose viewer does not read Markdown. Pictures stay relative links, so the
// page works wherever it sits beside its images/ folder.
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QHash>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <cstdio>
#include <utility>

namespace {

int fail(const QString& message)
{
    std::fprintf(stderr, "mervano-guide-html: %s\n", qPrintable(message));
    return 1;
}

// The anchor a Markdown host gives a heading: the contents' links are written to it.
QString headingSlug(const QString& text)
{
    QString slug = text.trimmed().toLower();
    slug.remove(QRegularExpression(QStringLiteral("[^\\w\\- ]"),
                                   QRegularExpression::UseUnicodePropertiesOption));
    slug.replace(QLatin1Char(' '), QLatin1Char('-'));
    return slug;
}

} // namespace

int main(int argc, char** argv)
{
    // Fonts need a GUI application; a build machine has no display.
    qputenv("QT_QPA_PLATFORM", "minimal");
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3)
        return fail(QStringLiteral("usage: mervano-guide-html GUIDE.md OUT.html"));

    QFile in(args[1]);
    if (!in.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("cannot read %1: %2").arg(args[1], in.errorString()));
    QTextDocument doc;
    doc.setMarkdown(QString::fromUtf8(in.readAll()), QTextDocument::MarkdownDialectGitHub);

    // Without a display Qt's fixed font is a proportional one: name real fonts.
    QFont body = doc.defaultFont();
    body.setFamilies({QStringLiteral("DejaVu Sans"), QStringLiteral("sans-serif")});
    doc.setDefaultFont(body);
    const QStringList mono = {QStringLiteral("DejaVu Sans Mono"), QStringLiteral("monospace")};
    QList<std::pair<int, int>> inlineCode; // position, length
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
        QTextCursor c(b);
        if (b.blockFormat().hasProperty(QTextFormat::BlockCodeLanguage)) {
            QTextBlockFormat bf;
            bf.setNonBreakableLines(true);
            c.mergeBlockFormat(bf);
            c.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
            QTextCharFormat cf;
            cf.setFontFamilies(mono);
            c.mergeCharFormat(cf);
            continue;
        }
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            if (it.fragment().charFormat().fontFixedPitch())
                inlineCode.append({it.fragment().position(), it.fragment().length()});
        }
    }
    // Applied after the walk: a format change may merge the fragments walked.
    for (const auto& [pos, len] : inlineCode) {
        QTextCursor c(&doc);
        c.setPosition(pos);
        c.setPosition(pos + len, QTextCursor::KeepAnchor);
        QTextCharFormat cf;
        cf.setFontFamilies(mono);
        c.mergeCharFormat(cf);
    }

    QHash<QString, int> used;
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
        if (b.blockFormat().headingLevel() == 0 || b.text().trimmed().isEmpty())
            continue;
        if (doc.metaInformation(QTextDocument::DocumentTitle).isEmpty())
            doc.setMetaInformation(QTextDocument::DocumentTitle, b.text().trimmed());
        QString slug = headingSlug(b.text());
        if (const int n = used[slug]++; n > 0)
            slug += QStringLiteral("-%1").arg(n);
        QTextCursor c(b);
        c.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
        QTextCharFormat f;
        f.setAnchor(true);
        f.setAnchorNames({slug});
        c.mergeCharFormat(f);
    }

    QFile out(args[2]);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || out.write(doc.toHtml().toUtf8()) < 0 || !out.flush())
        return fail(QStringLiteral("cannot write %1: %2").arg(args[2], out.errorString()));
    return 0;
}
