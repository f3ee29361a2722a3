#pragma once

#include "quarn_export.h"
#include "model/zoevents.h"

#include <QObject>
#include <QSet>
#include <QString>

class BaseDevice;
class QTimer;

/// Checks a device's numeric input stream: that data keeps arriving, that the
/// values do not scatter beyond a standard deviation, that each lies within a
/// range and that each is finite. Reports each change between failing and
/// valid as an event and keeps the device in Warning while a check fails.
/// Lives in its device's thread, as the device's child.
class QUARN_EXPORT ParamValidator : public QObject
{
    Q_DISABLE_COPY(ParamValidator)
public:
    enum ValidationType { Timeout = 0, Deviation = 1, MinRange = 2, MaxRange = 3 };

    explicit ParamValidator(BaseDevice* device);
    ~ParamValidator() override;

    /// Adds the enable and limit parameters of one check to the device; call
    /// it in the device's constructor.
    void addParam(ValidationType type, double limit);
    /// The sender name of events; blank means the device's name.
    void setDisplayName(const QString& name) { displayName = name; }
    void setCatchNaNInf(bool enabled) { catchNaNInf = enabled; }

    /// Reads the parameters, forgets the samples and restarts the time-out.
    void initialise();
    /// True when the value may be used; call it first for every input.
    bool validateFiniteInput(double value);
    /// The time-out, deviation and range checks of one finite value.
    void validateInput(double value);
    /// The time-out check alone, for inputs that carry no number.
    void validateTimeoutInput();

    bool hasTimeoutValidationError() const;
    /// Puts a time-out failure back after a re-initialisation.
    void restoreTimeoutValidationError();

    bool hasValidationError() const;
    void markDeviceValidationError();
    void clearDeviceValidationError();
    void startTimeoutTimer();
    void stopTimeoutTimer();
    QString eventSenderName() const;
    void sendValidatorEvent(const QString& text, ZoEvent::Level level);
    void validatorAlert(const QString& text);
    void validatorError(const QString& text);

private:
    void onTimeout();
    bool timeoutFailing() const;
    QString timeoutText() const;

    bool validateTimeout = false;
    bool validateDeviation = false;
    bool validateRange = false;
    bool catchNaNInf = false;
    bool deviationValid = true;
    bool rangeValid = true;
    bool finiteValid = true;
    bool validationErrorMarked = false;
    double timeoutValue = 0;
    double deviationValue = 0;
    double minRangeValue;
    double maxRangeValue;
    QString displayName;
    QSet<ValidationType> validationTypes;
    // Running figures of the values since initialise(), from which the mean
    // and the population deviation follow without keeping every value.
    qint64 sampleCount = 0;
    double sampleMean = 0;
    double squaredDeviationSum = 0;
    BaseDevice* device;
    QTimer* timeoutTimer = nullptr;
};
