#pragma once

#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

/// A fixed, ordered table of option names and the values they stand for,
/// one per `Tag`, filled once when the library is loaded and only read
/// afterwards. The names in row order are the option list of a parameter.
template <typename T, typename Tag>
struct ArgumentsList
{
    using Row = std::pair<QString, T>;
    static const std::vector<Row> arguments;

    static QStringList names()
    {
        QStringList result;
        for (const Row& row : arguments)
            result.append(row.first);
        return result;
    }

    /// The row whose name equals `name` with letter case ignored, since the
    /// option check of a parameter ignores it too; the first such row.
    static const Row* find(const QString& name)
    {
        for (const Row& row : arguments) {
            if (row.first.compare(name, Qt::CaseInsensitive) == 0)
                return &row;
        }
        return nullptr;
    }

    /// The value of `name`, or the first row's value when no row has it.
    static T valueOr(const QString& name, bool* found = nullptr)
    {
        const Row* row = find(name);
        if (found)
            *found = row != nullptr;
        return row ? row->second : arguments.front().second;
    }
};
