#pragma once
#include <QVector>

#include <type_traits>

namespace db {

// Walking a tokenised statement past blanks and comments, for any token type with
// a `kind` whose kinds include Space. Each returns the index found, or -1.
template <class T>
int nextSig(const QVector<T>& t, int i)
{
    using Kind = std::remove_cvref_t<decltype(T::kind)>;
    for (++i; i < t.size(); ++i)
        if (t[i].kind != Kind::Space)
            return i;
    return -1;
}

template <class T>
int prevSig(const QVector<T>& t, int i)
{
    using Kind = std::remove_cvref_t<decltype(T::kind)>;
    for (--i; i >= 0; --i)
        if (t[i].kind != Kind::Space)
            return i;
    return -1;
}

} // namespace db
