#pragma once

#include "model/basedevice.h"
#include "quarn_export.h"
#include "model/vectortype.h"

#include <QByteArray>
#include <QString>

/// The base of devices that take a value of any of nine kinds on typed slots
/// and emit it again as the kind chosen by the parameter "Data type".
class QUARN_EXPORT DataTypeDeviceBase : public BaseDevice
{
    Q_OBJECT
    Q_DISABLE_COPY(DataTypeDeviceBase)
public:
    DataTypeDeviceBase();
    ~DataTypeDeviceBase() override;

    /// Reads "Data type"; an unknown name fails with an error text naming it.
    /// A subclass with parameters of its own ends its initialise() with this
    /// one and returns its result.
    bool initialise() override;

signals:
    void outputBool(bool value);
    void outputDouble(double value);
    void outputInt(int value);
    void outputUchar(uchar value);
    void outputChar(char value);
    void outputString(QString value);
    void outputArray(QByteArray value);
    void outputVector(DoubleVec value);
    void outputEvent();

public slots:
    void inputBool(bool value);
    void inputDouble(double value);
    void inputInt(int value);
    void inputUchar(uchar value);
    void inputChar(char value);
    void inputString(QString value);
    void inputArray(QByteArray value);
    void inputVector(DoubleVec value);
    void inputEvent();

protected:
    /// Emits the typed signal of the chosen kind; called after every input.
    virtual void inputChanged() = 0;

    /// Emits every value held so far on its typed signal; the values stay
    /// held for later passes, a pending event goes out once.
    void emitHeldValues();

    // The flags outlive re-initialisation: nothing clears them.
    bool boolIsSet = false;
    bool boolValue = false;
    bool doubleIsSet = false;
    double doubleValue = 0;
    bool intIsSet = false;
    qint32 intValue = 0;
    bool ucharIsSet = false;
    uchar ucharValue = 0;
    bool charIsSet = false;
    char charValue = 0;
    bool stringIsSet = false;
    QString stringValue;
    bool arrayIsSet = false;
    QByteArray arrayValue;
    bool vectorIsSet = false;
    DoubleVec vectorValue;
    bool eventIsSet = false;
    /// 1 bool, 2 double, 3 int, 4 uchar, 5 char, 6 string, 7 array,
    /// 8 vector, 9 event; 0 after an unknown name.
    qint32 dataType = 2;
};
