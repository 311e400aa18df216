#pragma once
// SQL filter fragments built from the list windows' filter boxes, and small text
// and number helpers shared by several windows. All are pure functions.
//
// A fragment is empty or begins with " and ", so any number of them can follow a
// WHERE clause that already holds a condition. The texts are shown to the user
// verbatim (failed statements, "showSQL"), blanks included.
#include <QDate>
#include <QString>

// " and Upper(<field>) like '%<text>%'"; empty text gives an empty fragment.
QString AddUpperLikeFilter(const QString& field, const QString& text);
// " and <field> like '%<text>%'" (letter case counts); empty text gives nothing.
QString AddLikeFilter(const QString& field, const QString& text);
// A comparison of the field with a number typed as "10", "-3", ">10", "<=5", "=-2";
// anything else (including "<>5", "1,5") gives an empty fragment.
QString AddNumberFilter(const QString& field, const QString& text);
// Mode 0: on d1; 1: from d1 on; 2: up to d1; 3: from d1 to d2 inclusive; other
// modes give an empty fragment.
QString AddDateFilter(const QString& field, int mode, const QDate& d1, const QDate& d2);

// Day first, points between, no leading zeros: "5.8.2003".
QString DateToSqlText(const QDate& date);
// Every comma replaced by a point.
QString CommaToDot(const QString& text);
// x rounded to the nearest multiple of 1/n, computed in extended precision with
// ties to even; x unchanged when n is 0, x is not finite, or n*x lies outside the
// 64-bit integer range.
long double RoundToFraction(int n, long double x);
