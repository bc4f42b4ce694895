#pragma once
// The station catalogue: constant data compiled into the program, walked once to build the
// menu bar. No Qt Widgets here.

#include <QString>
#include <optional>
#include <vector>

namespace tavirel::stations {

struct Entry
{
    QString caption; // shown exactly as stored, spaces and brackets included
    QString name;    // control name, the menu entry's objectName
    bool isGroup = false;
    std::optional<QString> address; // stations only; none for a station without a stream
    std::vector<Entry> children;    // groups only, in menu order
};

class Catalogue
{
public:
    // The catalogue built into the program.
    static const Catalogue& builtIn();

    // Reads the plain-text form: one entry a line, indented by two spaces a level,
    // "caption<TAB>name" for a group, "caption<TAB>name<TAB>address" for a station
    // ("-" as address: none). Blank lines and lines starting with '#' are skipped.
    // Captions and addresses are kept exactly as written (a caption's trailing space, up
    // to the tab, is part of it). Control names are lowercase ASCII letters and digits and
    // unique; an address holds no white space; a group has at least one entry.
    // On malformed text returns nullopt and sets *error to "line N: why".
    static std::optional<Catalogue> parse(const QString& text, QString* error = nullptr);

    const std::vector<Entry>& topLevel() const { return m_top; }

    // Depth-first, in menu order.
    std::vector<const Entry*> stations() const;
    std::vector<const Entry*> groups() const;
    const Entry* find(const QString& name) const;
    // The top-level group holding the station with this address (exactly as stored) and,
    // when one has it, this caption; else the first holding the address. Null for an
    // address of no station.
    const Entry* topLevelGroupOf(const QString& address, const QString& caption = {}) const;

private:
    std::vector<Entry> m_top;
};

} // namespace tavirel::stations
