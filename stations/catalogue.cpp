/*
 * Parses the station catalogue into a tree of Entry values. Each line is indented two spaces per
 * level and holds a caption, a control name and an optional address, separated by tabs; the whole
 * text is rejected at its first bad line. builtIn() parses the embedded resource once and aborts
 * the program if it is missing or malformed. The lookups walk the tree depth-first in file order
 * and return pointers into the catalogue, which stay valid as long as it lives.
 */
#include "catalogue.h"

#include <QFile>
#include <QStringList>
#include <algorithm>
#include <functional>
#include <set>

namespace tavirel::stations {

namespace {

bool isControlName(const QString& name)
{
    // Only a–z and 0–9 pass; capitals, dashes and non-ASCII letters fail. parse() has already
    // rejected an empty name.
    return std::all_of(name.cbegin(), name.cend(), [](QChar c) {
        return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
               (c >= QLatin1Char('0') && c <= QLatin1Char('9'));
    });
}

bool hasEmptyGroup(const std::vector<Entry>& entries)
{
    return std::any_of(entries.cbegin(), entries.cend(), [](const Entry& e) {
        // Recurses, so an empty group nested at any depth is found.
        return e.isGroup && (e.children.empty() || hasEmptyGroup(e.children));
    });
}

} // namespace

std::optional<Catalogue> Catalogue::parse(const QString& text, QString* error)
{
    auto fail = [error](int line, const QString& why) -> std::optional<Catalogue> {
        if (error)
            *error = QStringLiteral("line %1: %2").arg(line).arg(why);
        return std::nullopt;
    };
    Catalogue cat;
    // Control names must be unique across the whole catalogue, not just within one group.
    std::set<QString> names;
    // Stack of open groups; index = nesting depth.
    std::vector<std::vector<Entry>*> stack{&cat.m_top};
    // A byte-order mark left by an editor is not part of the first entry.
    const QStringList lines =
        (text.startsWith(QChar(0xFEFF)) ? text.mid(1) : text).split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        QString line = lines[i];
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        // A '#' counts only in the first column; an indented '#' line is parsed as an entry.
        if (line.trimmed().isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        int spaces = 0;
        while (spaces < line.size() && line[spaces] == QLatin1Char(' '))
            ++spaces;
        if (spaces % 2 != 0)
            return fail(i + 1, QStringLiteral("odd indentation"));
        const int depth = spaces / 2;
        // A station opens no level, so after a top-level station the stack holds only the top list
        // and a line indented by two spaces (depth 1) fails; after a group it holds two lists, so
        // depth 1 is accepted.
        if (depth >= int(stack.size()))
            return fail(i + 1, QStringLiteral("indented below a station"));
        // Closes every group deeper than this line.
        stack.resize(depth + 1);
        const QStringList fields = line.mid(spaces).split(QLatin1Char('\t'));
        if (fields.size() < 2 || fields.size() > 3 || fields[0].isEmpty() || fields[1].isEmpty())
            return fail(i + 1, QStringLiteral("expected caption, name and optional address"));
        Entry e;
        // The caption is taken up to the tab as it stands: a trailing space is part of it.
        e.caption = fields[0];
        e.name = fields[1];
        if (e.caption.front().isSpace())
            return fail(i + 1, QStringLiteral("caption starts with white space"));
        if (!isControlName(e.name))
            return fail(i + 1, QStringLiteral("control name \"%1\" is not lowercase ASCII letters "
                                              "and digits")
                                   .arg(e.name));
        if (!names.insert(e.name).second)
            return fail(i + 1, QStringLiteral("control name \"%1\" used twice").arg(e.name));
        // Two fields make a group; a third field of "-" makes a station without an address.
        if (fields.size() == 2) {
            e.isGroup = true;
        } else if (fields[2] != QLatin1String("-")) {
            // Handed to the player unchanged, so nothing is trimmed; white space inside an
            // address can only be a slip in the data.
            if (fields[2].isEmpty() || std::any_of(fields[2].cbegin(), fields[2].cend(),
                                                   [](QChar c) { return c.isSpace(); }))
                return fail(i + 1, QStringLiteral("address is empty or holds white space"));
            e.address = fields[2];
        }
        // Goes into the innermost open group. A group's own children then become the innermost
        // list. That pointer stays valid because a later sibling pops it through resize() before
        // anything is appended to the parent.
        stack.back()->push_back(std::move(e));
        if (stack.back()->back().isGroup)
            stack.push_back(&stack.back()->back().children);
    }
    // An empty group would open an empty submenu: a slip in the data, not a feature.
    if (hasEmptyGroup(cat.m_top))
        return fail(int(lines.size()), QStringLiteral("a group has no entries"));
    return cat;
}

const Catalogue& Catalogue::builtIn()
{
    // A function-local static: parsed on the first call only, and initialised once even when
    // threads race.
    static const Catalogue cat = [] {
        QFile f(QStringLiteral(":/stations/stations.txt"));
        if (!f.open(QIODevice::ReadOnly))
            qFatal("the built-in station catalogue is missing");
        QString error;
        auto parsed = parse(QString::fromUtf8(f.readAll()), &error);
        if (!parsed)
            qFatal("the built-in station catalogue is malformed: %s", qPrintable(error));
        return *parsed;
    }();
    return cat;
}

namespace {
// Pre-order: each group is visited before its children.
void walk(const std::vector<Entry>& entries, const std::function<void(const Entry&)>& visit)
{
    for (const Entry& e : entries) {
        visit(e);
        if (e.isGroup)
            walk(e.children, visit);
    }
}
} // namespace

std::vector<const Entry*> Catalogue::stations() const
{
    std::vector<const Entry*> out;
    walk(m_top, [&out](const Entry& e) {
        if (!e.isGroup)
            out.push_back(&e);
    });
    return out;
}

std::vector<const Entry*> Catalogue::groups() const
{
    std::vector<const Entry*> out;
    walk(m_top, [&out](const Entry& e) {
        if (e.isGroup)
            out.push_back(&e);
    });
    return out;
}

const Entry* Catalogue::find(const QString& name) const
{
    const Entry* found = nullptr;
    // Keeps the first match in walk order, though the walk still covers the whole tree.
    walk(m_top, [&](const Entry& e) {
        if (!found && e.name == name)
            found = &e;
    });
    return found;
}

// Only the entries below each top-level entry are searched. A station matching both address and
// caption returns its group at once; otherwise the first group holding the address wins. With the
// same address under A (caption X) and B (caption Y), caption Y gives B and caption Z gives A.
const Entry* Catalogue::topLevelGroupOf(const QString& address, const QString& caption) const
{
    const Entry* byAddress = nullptr;
    for (const Entry& top : m_top) {
        bool withCaption = false;
        bool withAddress = false;
        walk(top.children, [&](const Entry& e) {
            if (e.isGroup || e.address != address)
                return;
            withAddress = true;
            withCaption |= e.caption == caption;
        });
        if (withCaption)
            return &top;
        if (withAddress && !byAddress)
            byAddress = &top;
    }
    // nullptr when no station has the address.
    return byAddress;
}

} // namespace tavirel::stations
