#pragma once

#include "model/basedevice.h"
#include "quarn_export.h"

#include <QRegularExpression>
#include <QString>

/// Cuts each text into tokens at a plain or regular-expression delimiter and
/// emits them one by one, or only the token at a chosen position.
class QUARN_EXPORT StrSplit : public BaseDevice
{
    Q_OBJECT
    Q_DISABLE_COPY(StrSplit)
public:
    StrSplit();
    ~StrSplit() override;

    bool initialise() override;

    static DeviceTypeInfo typeInfo() { return DeviceTypeInfo(categoryString); }

public slots:
    void input(QString text);

signals:
    void output(QString token);

private:
    /// Calls `take` with each token in order, empty ones included, until it
    /// answers false; tokens are made one at a time, so a long text never
    /// turns into a list of a million strings.
    template <typename Take>
    void walkTokens(const QString& text, Take take) const;

    QString m_delimiter;
    QRegularExpression m_pattern;
    bool m_useRegexp = false;
    bool m_singleToken = false;
    int m_tokenNumber = 0;
};
