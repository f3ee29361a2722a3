#pragma once

#include "model/vectortype.h"

#include <QByteArray>
#include <QString>

#include <boost/function.hpp>

#include <utility>

// The rows of the function tables: a name the user picks, a function object
// bound by the device to one of its members, and how many of the device's
// inputs (1 or 2) it reads. Copying a record copies the function object.

/// A function with a numeric result.
struct Function
{
    QString name;
    boost::function<double()> function;
    int inputs = 0;

    Function() = default;
    Function(const QString& functionName, boost::function<double()> fn, int inputCount)
        : name(functionName), function(std::move(fn)), inputs(inputCount)
    {
    }
};

/// A comparison or logic function.
struct LogicFunction
{
    QString name;
    boost::function<bool()> function;
    int inputs = 0;

    LogicFunction() = default;
    LogicFunction(const QString& functionName, boost::function<bool()> fn, int inputCount)
        : name(functionName), function(std::move(fn)), inputs(inputCount)
    {
    }
};

/// A function with a vector result.
struct VectorFunction
{
    QString name;
    boost::function<DoubleVec()> function;
    int inputs = 0;

    VectorFunction() = default;
    VectorFunction(const QString& functionName, boost::function<DoubleVec()> fn, int inputCount)
        : name(functionName), function(std::move(fn)), inputs(inputCount)
    {
    }
};

/// A function with a byte-array result.
struct BytearrayFunction
{
    QString name;
    boost::function<QByteArray()> function;
    int inputs = 0;

    BytearrayFunction() = default;
    BytearrayFunction(const QString& functionName, boost::function<QByteArray()> fn, int inputCount)
        : name(functionName), function(std::move(fn)), inputs(inputCount)
    {
    }
};
