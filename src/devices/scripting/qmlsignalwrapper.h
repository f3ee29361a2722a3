#pragma once

#include "quarn_export.h"

#include <QObject>
#include <QString>
#include <QVariant>

/// Carries one output of a QML document: the root item's signal is relayed
/// to the wrapper's ordinary signal `output(T)`, which the device manager can
/// connect from.
class QUARN_EXPORT QmlSignalWrapper : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(QmlSignalWrapper)
public:
    QmlSignalWrapper();
    ~QmlSignalWrapper() override;
};

class QUARN_EXPORT QmlSignalDoubleWrapper : public QmlSignalWrapper
{
    Q_OBJECT
signals:
    void output(double value);
};

class QUARN_EXPORT QmlSignalIntWrapper : public QmlSignalWrapper
{
    Q_OBJECT
signals:
    void output(int value);
};

class QUARN_EXPORT QmlSignalStringWrapper : public QmlSignalWrapper
{
    Q_OBJECT
signals:
    void output(QString value);
};

class QUARN_EXPORT QmlSignalBoolWrapper : public QmlSignalWrapper
{
    Q_OBJECT
signals:
    void output(bool value);
};

class QUARN_EXPORT QmlSignalEventWrapper : public QmlSignalWrapper
{
    Q_OBJECT
signals:
    void output();
};

class QUARN_EXPORT QmlSignalVariantWrapper : public QmlSignalWrapper
{
    Q_OBJECT
signals:
    void output(QVariant value);
};
