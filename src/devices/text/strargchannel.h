#pragma once

#include "quarn_export.h"

#include <QObject>
#include <QString>

/// The receiving end of one placeholder of a `StrArg`: it keeps the last text
/// received and tells its device through `output()`.
class QUARN_EXPORT StrArgChannel : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(StrArgChannel)
public:
    explicit StrArgChannel(QObject* parent = nullptr);
    ~StrArgChannel() override;

signals:
    void output();

public slots:
    void input(QString value);
    QString getValue();
    /// The channel's own slot that serves a device slot such as
    /// 'input12(QString)': the digits dropped, looked up among this class's
    /// slots; empty when none matches.
    QString gelSlot(QString slotSignature);

private:
    QString m_value;
};
