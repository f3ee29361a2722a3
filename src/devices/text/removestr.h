#pragma once

#include "model/basedevice.h"
#include "quarn_export.h"

#include <QString>

/// Removes every or only the Nth occurrence of a piece of text, with or
/// without letter case, from each text; the piece comes from a parameter or
/// from a second input that can be paired with the first.
class QUARN_EXPORT RemoveStr : public BaseDevice
{
    Q_OBJECT
    Q_DISABLE_COPY(RemoveStr)
public:
    RemoveStr();
    ~RemoveStr() override;

    bool initialise() override;
    /// Hides `inputValueToRemove(QString)` while the piece comes from the
    /// parameter.
    QStringList grabMethods(const QString& name, QMetaMethod::MethodType type, bool includeBase) const override;

    static DeviceTypeInfo typeInfo() { return DeviceTypeInfo(categoryString); }

public slots:
    void inputValue(QString text);
    void inputValueToRemove(QString text);
    void reset();

signals:
    void output(QString text);

private:
    bool fromSlot() const;

    QString m_valueToRemove;
    QString m_lastInput;
    QString m_mode;
    bool m_caseInsensitive = false;
    bool m_nthOnly = false;
    bool m_waitAll = false;
    int m_occurrence = 0;
};
