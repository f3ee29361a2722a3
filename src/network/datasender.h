#pragma once

#include "quarn_export.h"

#include <QByteArray>
#include <QObject>

/// Anything that hands finished blocks of data to a link: the one signal a
/// remote device manager listens to on each bridge.
class QUARN_EXPORT DataSender : public QObject
{
    Q_OBJECT
public:
    explicit DataSender(QObject* parent = nullptr) : QObject(parent) {}
    ~DataSender() override = default;

signals:
    void dataToSend(QByteArray data);

private:
    Q_DISABLE_COPY(DataSender)
};
