#pragma once

#include "model/basedevice.h"
#include "quarn_export.h"

#include <QRegularExpression>
#include <QString>

/// Applies a regular expression to each text and emits the first whole
/// match, a capture group of the Nth match, or that group of every match,
/// each followed by `hasMatch()`.
class QUARN_EXPORT FindInStr : public BaseDevice
{
    Q_OBJECT
    Q_DISABLE_COPY(FindInStr)
public:
    FindInStr();
    ~FindInStr() override;

    bool initialise() override;

    static DeviceTypeInfo typeInfo() { return DeviceTypeInfo(categoryString); }

public slots:
    void input(QString text);

signals:
    void output(QString text);
    void hasMatch();

private:
    QRegularExpression m_pattern;
    int m_matchNumber = 0;
    int m_group = 0;
};
