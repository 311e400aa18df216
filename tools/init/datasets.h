#pragma once
#include "tablefile.h"

#include <QDate>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <iterator>

namespace init {

// Stored sizes of the string fields, in characters.
namespace size {
constexpr int Artikul = 50, Name = 150, Strana = 20, NomenTyp = 20, Pg = 50;
constexpr int Ot = 10;
constexpr int RashodTyp = 10, ZakazN = 10, Office = 15, Otchet = 10;
} // namespace size

// Small deterministic generator (splitmix64): the same seed gives the same data on
// every platform, unlike the standard distributions.
class Rng {
public:
    explicit Rng(std::uint64_t seed) : s_(seed) {}
    std::uint64_t next()
    {
        std::uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    int below(int n) { return n <= 0 ? 0 : int(next() % std::uint64_t(n)); }
    int between(int lo, int hi) { return lo + below(hi - lo + 1); } // both included
    bool percent(int p) { return below(100) < p; }
    template <class List>
    const auto& pick(const List& list)
    {
        return list[below(int(std::size(list)))];
    }

private:
    std::uint64_t s_;
};

struct TableFiles {
    TableFile& nomen;
    TableFile& prihod;
    TableFile& rashod;
};

// A list file: its name and its lines.
using ListFiles = QList<QPair<QString, QStringList>>;

// The demo data set: a few hundred items with receipts, issues and reports over the
// months before `today`; fills `lists` with the suggestion lists that go with it.
void writeDemo(const TableFiles& files, const QDate& today, ListFiles* lists);

// The benchmark data set: `items` items, `docs` documents (half receipts, half issues
// and reports) between 2024-01-01 and 2025-12-31.
void writeGenerated(const TableFiles& files, int items, long long docs);

double round4(double v);

} // namespace init
