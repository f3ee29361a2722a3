#pragma once

#include "model/basedevice.h"
#include "quarn_export.h"

#include <QVariant>

/// The base of devices with one input and one output, each overloaded for
/// five value types and an argument-less form.
class QUARN_EXPORT MultiTypesDevice : public BaseDevice
{
    Q_OBJECT
    Q_DISABLE_COPY(MultiTypesDevice)
public:
    MultiTypesDevice();
    ~MultiTypesDevice() override;

signals:
    void output(double value);
    void output(bool value);
    void output(QString value);
    void output(QVariant value);
    void output(int value);
    void output();

public slots:
    virtual void input(double value) = 0;
    virtual void input(bool value) = 0;
    virtual void input(QString value) = 0;
    virtual void input(QVariant value) = 0;
    virtual void input(int value) = 0;
    /// Does nothing unless a device gives the argument-less input a meaning.
    virtual void input() {}
};
