#pragma once

#include "bases/functiontable.h"

#include <QCoreApplication>
#include <QDebug>
#include <QString>
#include <QStringList>

#include <boost/shared_ptr.hpp>

#include <map>
#include <utility>

/// A device's table of named functions by id, with the current choice.
/// Either the device's own records, added one by one, or the rows every
/// device of its type shares; filled once in the device's constructor. The
/// choice is the device's own and used in its thread only.
template <typename F>
class FunctionCollectionBase
{
public:
    /// The current id after selectFunction() found no record: no table uses it.
    static constexpr int noFunction = -1;

    /// Adds a copy of the record to the device's own records; the first
    /// record added under an id wins. Not for a device of a shared table.
    void addFunction(int id, const F& function)
    {
        functions.insert(std::make_pair(id, boost::shared_ptr<F>(new F(function))));
    }

    /// The id of the first record named exactly `name`, or 0. A table
    /// numbered from 0 cannot tell 0 apart from its first record: ask
    /// `found` or use selectFunction().
    int funcIdByName(const QString& name, bool* found = nullptr) const
    {
        int id = 0;
        const bool isThere = findId(name, &id);
        if (found)
            *found = isThere;
        if (isThere)
            return id;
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
        if (m_sharedTable)
            return m_sharedTable->names();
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

    /// Whether the table holds a record under `id`.
    bool hasFunction(int id) const
    {
        if (m_sharedTable)
            return m_sharedTable->find(id) != nullptr;
        return functions.count(id) != 0;
    }

    /// How many inputs the record under `id` reads; the record must exist.
    int functionInputs(int id) const
    {
        if (m_sharedTable)
            return m_sharedTable->find(id)->inputs;
        return functions.at(id)->inputs;
    }

    /// Calls the record under `id`, which must exist, for this device.
    template <typename... Args>
    decltype(auto) callFunction(int id, Args&&... args)
    {
        if (m_sharedTable)
            return m_sharedTable->find(id)->call(*this, std::forward<Args>(args)...);
        return functions.at(id)->function(std::forward<Args>(args)...);
    }

    QString currentFunctionName;
    int currentFunctionId = 0;
    /// The device's own records; empty for a device of a shared table.
    std::map<int, boost::shared_ptr<F>> functions;

protected:
    /// Makes `table`, which outlives the device, its table: the devices of
    /// one type share their rows instead of each binding copies to itself.
    void shareTable(const FunctionTable<F>& table) { m_sharedTable = &table; }

private:
    /// Finds the id of the first record named exactly `name`.
    bool findId(const QString& name, int* id) const
    {
        if (m_sharedTable) {
            *id = m_sharedTable->firstId();
            for (const auto& row : m_sharedTable->rows()) {
                if (row.name == name)
                    return true;
                ++*id;
            }
            return false;
        }
        for (const auto& entry : functions) {
            if (entry.second->name == name) {
                *id = entry.first;
                return true;
            }
        }
        return false;
    }

    const FunctionTable<F>* m_sharedTable = nullptr;
};
