#pragma once

#include <QString>
#include <QStringList>

#include <boost/function.hpp>

#include <initializer_list>
#include <utility>
#include <vector>

template <typename F>
class FunctionCollectionBase;

/// How a record's function object is called when its device is supplied at
/// call time: the record kind's signature with the device's table first.
template <typename Table, typename Function>
struct FunctionTableCall;

template <typename Table, typename R, typename... Args>
struct FunctionTableCall<Table, boost::function<R(Args...)>>
{
    using Result = R;
    using Call = boost::function<R(Table&, Args...)>;
    template <typename Device>
    using Member = R (Device::*)(Args...);

    /// Calls `member` on the device whose table is passed. The device
    /// derives from the table, so the cast finds the device itself.
    template <typename Device>
    static Call bind(Member<Device> member)
    {
        return [member](Table& table, Args... args) -> R {
            return (static_cast<Device&>(table).*member)(std::forward<Args>(args)...);
        };
    }
};

/// The rows of a function table that every device of one type holds alike:
/// name, member function and number of inputs, with ids counting up from
/// the first id. Built once per device type and never changed, so devices
/// in any thread read it without a lock; each device keeps only its choice
/// and supplies itself when a row is called.
template <typename F>
class FunctionTable
{
    using Binding = FunctionTableCall<FunctionCollectionBase<F>, decltype(F::function)>;

public:
    using Result = typename Binding::Result;
    using Call = typename Binding::Call;

    /// A row as a device type writes it: the name in UTF-8, its member
    /// function and how many inputs that reads.
    template <typename Device>
    struct MemberRow
    {
        const char* name;
        typename Binding::template Member<Device> member;
        int inputs = 0;
    };

    struct Row
    {
        QString name;
        Call call;
        int inputs = 0;
    };

    /// The table of the rows of `Device`, in id order from `firstId`.
    template <typename Device>
    static FunctionTable forMembers(int firstId, std::initializer_list<MemberRow<Device>> rows)
    {
        FunctionTable table(firstId);
        table.m_rows.reserve(rows.size());
        for (const MemberRow<Device>& row : rows) {
            table.m_rows.push_back(Row{QString::fromUtf8(row.name), Binding::bind(row.member), row.inputs});
            table.m_names.append(table.m_rows.back().name);
        }
        return table;
    }

    int firstId() const { return m_firstId; }
    const std::vector<Row>& rows() const { return m_rows; }

    /// The row under `id`, or null.
    const Row* find(int id) const
    {
        if (id < m_firstId || id - m_firstId >= int(m_rows.size()))
            return nullptr;
        return &m_rows[size_t(id - m_firstId)];
    }

    /// The names in id order. Devices offer this very list as their
    /// options, so that it is shared rather than copied name by name.
    const QStringList& names() const { return m_names; }

private:
    explicit FunctionTable(int firstId) : m_firstId(firstId) {}

    int m_firstId = 0;
    std::vector<Row> m_rows;
    QStringList m_names;
};
