#pragma once
#include <vector>

namespace init {

// How an item is counted: the step of its quantities.
enum class Unit { Piece, HalfMetre, SquareMetre, Litre };

struct Maker {
    const char* name;
    const char* country;
};

struct Base {
    const char* name;
    std::vector<const char*> variants;
    bool coloured; // takes a colour of its category (the colour words agree with it)
};

struct Category {
    const char* pg;
    const char* typ;
    const char* code; // article prefix
    Unit unit;
    int count; // items of the demo
    std::vector<Base> bases;
    std::vector<const char*> colours;
    std::vector<Maker> makers;
    std::vector<int> suppliers; // indexes into suppliers(), the usual ones first
};

const std::vector<Category>& categories();
const std::vector<const char*>& suppliers();
const std::vector<const char*>& offices();
const std::vector<const char*>& countries(); // the makers' countries and a few more
const std::vector<const char*>& itemTypes();
const std::vector<const char*>& documentTypes();

} // namespace init
