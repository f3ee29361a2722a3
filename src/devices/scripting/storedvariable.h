#pragma once

#include "model/basedevice.h"
#include "model/vectortype.h"
#include "quarn_export.h"

#include <QVariant>

#include <memory>

class StoredValueFile;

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
    void deinitialise() override;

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
    friend class StoredValueFile;

    void takeInput(const QVariant& value);
    void loadValue();
    /// `atExit`: the save of program exit, which a file shared with other
    /// devices writes once all of them have saved.
    void saveValue(bool atExit = false);
    void updateDescription();
    /// The file named by "configFile", opened on first use.
    StoredValueFile& file();
    /// Lets go of the file, which then no longer waits for it at exit.
    void releaseFile();
    void reportUnwrittenValue();

    std::shared_ptr<StoredValueFile> m_file;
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
