#pragma once
#include <QString>
#include <QVector>

namespace db::sql {

// The tokens of a statement as SQLite reads them. Joining the texts of all tokens
// gives the statement back exactly, so a rewrite changes only what it means to.
enum class Kind {
    Space,   // white space
    Comment, // -- to the end of the line, or /* ... */
    Word,    // a bare name or a keyword
    Quoted,  // a quoted name: "...", `...` or [...]
    String,  // '...'
    Blob,    // x'...'
    Number,
    Param, // ?, ?N, :name, @name, $name
    Op,    // an operator, a bracket or other punctuation; a stray character too
};

struct Token {
    Kind kind;
    QString text;
    qsizetype pos = 0; // where the token starts in the statement

    bool blank() const { return kind == Kind::Space || kind == Kind::Comment; }
    bool isName() const { return kind == Kind::Word || kind == Kind::Quoted; }
    // A bare word, letter case ignored.
    bool is(const char* word) const;
    bool isOp(const char* op) const { return kind == Kind::Op && text == QLatin1String(op); }
    // The name a Word or Quoted token stands for, without its quotes.
    QString name() const;
};

using Tokens = QVector<Token>;

Tokens tokenize(const QString& sql);

// The next or previous token that is not blank, or -1.
int nextSig(const Tokens& t, int i);
int prevSig(const Tokens& t, int i);

// The tokens' texts joined.
QString join(const Tokens& t);

// A name quoted for SQL with "...".
QString quoteName(const QString& name);

} // namespace db::sql
