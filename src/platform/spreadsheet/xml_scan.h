#pragma once
// The XML of a workbook's parts: names compared without their namespace prefix
// ("x:row"), the text of string items, and a tag scanner that cuts a large part
// into pieces at element boundaries, so that a sheet of many rows is never held as
// one document tree.
#include <QByteArray>
#include <QString>

#include <pugixml.hpp>

#include <cstring>
#include <functional>
#include <string_view>

namespace sheet::detail {

inline std::string_view localName(const char* name)
{
    const char* start = name;
    const char* p = name;
    for (; *p; ++p)
        if (*p == ':')
            start = p + 1;
    return std::string_view(start, size_t(p - start));
}

inline bool named(const pugi::xml_node& n, std::string_view name)
{
    return n.type() == pugi::node_element && localName(n.name()) == name;
}

inline pugi::xml_node child(const pugi::xml_node& n, std::string_view name)
{
    for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling())
        if (named(c, name))
            return c;
    return {};
}

// An attribute by local name; `prefixed` asks for one with a prefix ("r:id").
inline pugi::xml_attribute attribute(const pugi::xml_node& n, std::string_view name,
                                     bool prefixed = false)
{
    for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute()) {
        const char* full = a.name();
        if (localName(full) == name && (!prefixed || std::strchr(full, ':')))
            return a;
    }
    return {};
}

inline QString attrText(const pugi::xml_node& n, std::string_view name, bool prefixed = false)
{
    return QString::fromUtf8(attribute(n, name, prefixed).value());
}

// The text content of an element: its character data and CDATA, not its elements.
QString ownText(const pugi::xml_node& n);

// A string item (<si> or <is>): plain <t>, or rich-text runs <r><t>; phonetic
// runs (<rPh>) are not part of the value.
QString stringItem(const pugi::xml_node& n);

// Calls `piece` with runs of whole child elements of the first element named
// `container`, each run about `batchBytes` long; false when there is no container.
// `what` names the part in a message. The runs may be parsed in place.
bool forEachPiece(QByteArray& data, std::string_view container, qsizetype batchBytes,
                  const std::function<void(char*, size_t)>& piece, const QString& what);

// Parses a run of elements in place: the run is read once and never again.
void parseFragment(pugi::xml_document& doc, char* data, size_t size, const QString& what);
void parseWhole(pugi::xml_document& doc, const QByteArray& data, const QString& what);

} // namespace sheet::detail
