#pragma once

#include <QCoreApplication>
#include <QDebug>
#include <QString>
#include <QStringList>

#include <boost/shared_ptr.hpp>

#include <map>

/// A device's table of named functions by id, with the current choice.
/// Filled once in the device's constructor; used in the device's thread only.
template <typename F>
class FunctionCollectionBase
{
public:
    /// The current id after selectFunction() found no record: no table uses it.
    static constexpr int noFunction = -1;

    /// Adds a copy of the record; the first record added under an id wins.
    void addFunction(int id, const F& function)
    {
        functions.insert(std::make_pair(id, boost::shared_ptr<F>(new F(function))));
    }

    /// The id of the first record named exactly `name`, or 0. A table
    /// numbered from 0 cannot tell 0 apart from its first record: ask
    /// `found` or use selectFunction().
    int funcIdByName(const QString& name, bool* found = nullptr) const
    {
        for (const auto& entry : functions) {
            if (entry.second->name == name) {
                if (found)
                    *found = true;
                return entry.first;
            }
        }
        if (found)
            *found = false;
        qDebug() << "Error: can't find function name" << Qt::endl;
        return 0;
    }

    /// Makes `name` the current function. False when the table holds no
    /// record of that name: the current id is then noFunction, so that no
    /// record runs, and the caller fails its initialisation with
    /// unknownFunctionText().
    bool selectFunction(const QString& name)
    {
        currentFunctionName = name;
        bool found = false;
        const int id = funcIdByName(name, &found);
        currentFunctionId = found ? id : noFunction;
        return found;
    }

    /// The names of the table in id order: the options of a device's
    /// function-name parameter.
    QStringList functionNames() const
    {
        QStringList names;
        for (const auto& entry : functions)
            names.append(entry.second->name);
        return names;
    }

    /// An error text naming the function that was not found and the choices.
    QString unknownFunctionText(const QString& name) const
    {
        return QCoreApplication::translate("FunctionCollectionBase", "Unknown function \"%1\", use one of: %2")
            .arg(name, functionNames().join(QStringLiteral(", ")));
    }

    QString currentFunctionName;
    int currentFunctionId = 0;
    std::map<int, boost::shared_ptr<F>> functions;
};
