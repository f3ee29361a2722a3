#pragma once

#include "model/basedevice.h"
#include "model/vectortype.h"
#include "quarn_export.h"

#include <QVariant>

/// Holds one value across restarts of the program, in an INI file of its
/// own or, without one, in its parameter "value", which the configuration
/// carries. Loads at initialisation or on request, saves on every input, on
/// request or at program exit.
class QUARN_EXPORT StoredVariable : public BaseDevice
{
    Q_OBJECT
    Q_DISABLE_COPY(StoredVariable)
public:
    StoredVariable();
    ~StoredVariable() override;

    void postInitialisation() override;
    void preShutdown() override;
    bool initialise() override;

    static DeviceTypeInfo typeInfo() { return DeviceTypeInfo(categoryMaths); }

    /// The parameter the device writes its value into for the configuration
    /// to carry to the next start: "value" when it saves without a file of
    /// its own, empty when it keeps the value in its file or never saves it.
    /// Read from the parameters as they are set now.
    Q_INVOKABLE QString keptInParameter();

signals:
    void output(double value);
    void output(QString value);
    void output(QVariant value);
    void output(DoubleVec value);

public slots:
    void save();
    void load();
    void update();
    void input(double value);
    void input(QString value);
    void input(QVariant value);
    void input(DoubleVec value);

private:
    void takeInput(const QVariant& value);
    void loadValue();
    void saveValue();
    void updateDescription();

    QString m_configFile;
    QString m_variableName;
    QVariant m_value;
    QString m_loadOn;
    QString m_saveOn;
    QString m_valueText;
    QVariant m_defaultValue;
    bool m_updateOnInput = true;
    bool m_busy = false;
};
