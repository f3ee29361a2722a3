/*
 * Watches a device's input with several checks and turns their changes of outcome into events, an
 * error text and a device state. The checks are registered by addParam() and configured by
 * initialise(); values then go through validateFiniteInput() and, if accepted, validateInput().
 * Flags remember which checks are failing, so a run of bad values is reported once; the time-out
 * has no flag, since its stopped timer stands for the failure. A recovery counts as Normal only if
 * the other checks hold, and the device is taken out of Warning here only when none fails.
 */
#include "bases/paramvalidator.h"

#include "model/basedevice.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QTimer>

#include <climits>
#include <cmath>
#include <limits>

namespace {

// addParam() registers and initialise() reads under these same keys, so both must change together.
const QString validateTimeoutKey = QStringLiteral("validateTimeout");
const QString timeoutValueKey = QStringLiteral("timeoutValue");
const QString validateDeviationKey = QStringLiteral("validateDeviation");
const QString deviationValueKey = QStringLiteral("deviationValue");
const QString validateRangeKey = QStringLiteral("validateRange");
const QString minRangeValueKey = QStringLiteral("minRangeValue");
const QString maxRangeValueKey = QStringLiteral("maxRangeValue");

// The texts are only marked for translation here and looked up by translated() at each use, so its
// context must stay the one named in these macros.
const char timeoutMessage[] = QT_TRANSLATE_NOOP("ParamValidator", "No data received within %1 ms");
const char dataStartedMessage[] = QT_TRANSLATE_NOOP("ParamValidator", "The data started coming in");
const char deviationMessage[] =
    QT_TRANSLATE_NOOP("ParamValidator", "The deviation is greater than the permissible value");
const char deviationNormalMessage[] = QT_TRANSLATE_NOOP("ParamValidator", "The deviation value has returned to normal");
const char rangeMessage[] = QT_TRANSLATE_NOOP("ParamValidator", "Value is out of range");
const char rangeNormalMessage[] = QT_TRANSLATE_NOOP("ParamValidator", "The value is within the range");
const char finiteMessage[] = QT_TRANSLATE_NOOP("ParamValidator", "Value is NaN or infinity");
const char finiteNormalMessage[] = QT_TRANSLATE_NOOP("ParamValidator", "The value is finite");

QString translated(const char* text)
{
    return QCoreApplication::translate("ParamValidator", text);
}

// A timer interval from a configured number of milliseconds, truncated; a
// value outside the range of a timer is clamped rather than overflowing.
int timerInterval(double milliseconds)
{
    // Negated so that NaN also ends here; converting NaN to int would be undefined.
    if (!(milliseconds > 0))
        return 0;
    if (milliseconds >= static_cast<double>(INT_MAX))
        return INT_MAX;
    return static_cast<int>(milliseconds);
}

} // namespace

// Infinite default limits leave a side unbounded when a device registers only one of MinRange and
// MaxRange.
ParamValidator::ParamValidator(BaseDevice* validatedDevice)
    : QObject(validatedDevice)
    , minRangeValue(-std::numeric_limits<double>::infinity())
    , maxRangeValue(std::numeric_limits<double>::infinity())
    , device(validatedDevice)
{
}

ParamValidator::~ParamValidator() = default;

void ParamValidator::addParam(ValidationType type, double limit)
{
    QString enableKey;
    QString limitKey;
    switch (type) {
    case Timeout:
        enableKey = validateTimeoutKey;
        limitKey = timeoutValueKey;
        break;
    case Deviation:
        enableKey = validateDeviationKey;
        limitKey = deviationValueKey;
        break;
    case MinRange:
    case MaxRange:
        // The two range limits share one switch.
        if (!validationTypes.contains(MinRange) && !validationTypes.contains(MaxRange))
            enableKey = validateRangeKey;
        // For the second range limit enableKey stays empty, so the shared switch is not added
        // again.
        limitKey = type == MinRange ? minRangeValueKey : maxRangeValueKey;
        break;
    default:
        return;
    }
    if (!enableKey.isEmpty())
        device->addParam(enableKey, QStringLiteral("false"), QStringList(), true);
    // The limit depends on its switch being "true". This is worked out separately because
    // enableKey may be empty for a range limit.
    const QString enabledBy = type == MinRange || type == MaxRange ? validateRangeKey : enableKey;
    // The default keeps six significant digits: 1234567 is stored as 1.23457e+06.
    device->addParam(limitKey, QString::number(limit, 'g', 6), QStringList(), true, {{enabledBy, {QStringLiteral("true")}}});
    // initialise() reads only the types recorded here, because getParam() is dereferenced there
    // and the parameter has to exist.
    validationTypes.insert(type);
}

// Resets the flags and figures without touching the device's state or error text. With the mark
// dropped, clearDeviceValidationError() does nothing until a check fails again.
void ParamValidator::initialise()
{
    sampleCount = 0;
    sampleMean = 0;
    squaredDeviationSum = 0;
    deviationValid = true;
    rangeValid = true;
    finiteValid = true;
    validationErrorMarked = false;

    if (validationTypes.contains(Timeout)) {
        validateTimeout = *device->getParam(validateTimeoutKey);
        timeoutValue = *device->getParam(timeoutValueKey);
    }
    if (validationTypes.contains(Deviation)) {
        validateDeviation = *device->getParam(validateDeviationKey);
        deviationValue = *device->getParam(deviationValueKey);
    }
    if (validationTypes.contains(MinRange)) {
        validateRange = *device->getParam(validateRangeKey);
        minRangeValue = *device->getParam(minRangeValueKey);
    }
    if (validationTypes.contains(MaxRange)) {
        validateRange = *device->getParam(validateRangeKey);
        maxRangeValue = *device->getParam(maxRangeValueKey);
    }

    if (validationTypes.contains(Timeout)) {
        if (!timeoutTimer) {
            timeoutTimer = new QTimer(this);
            // Single shot, so the timer stays inactive after expiring; timeoutFailing() relies on
            // that to see the failure.
            timeoutTimer->setSingleShot(true);
            connect(timeoutTimer, &QTimer::timeout, this, [this] { onTimeout(); });
        }
        if (validateTimeout)
            startTimeoutTimer();
        else
            stopTimeoutTimer();
    }
}

void ParamValidator::onTimeout()
{
    validatorError(timeoutText());
    markDeviceValidationError();
}

QString ParamValidator::timeoutText() const
{
    return translated(timeoutMessage).arg(timeoutValue);
}

// An inactive timer means that no input has come since it expired or was stopped. Without the
// validateTimeout test, a switched-off check would look like a failure.
bool ParamValidator::timeoutFailing() const
{
    return validateTimeout && (!timeoutTimer || !timeoutTimer->isActive());
}

void ParamValidator::validateTimeoutInput()
{
    if (!validateTimeout)
        return;
    // The timer had run out, so this input ends a time-out. If another check still fails, the
    // message goes out as an alert and the device stays marked.
    if (!timeoutTimer || !timeoutTimer->isActive()) {
        if (deviationValid && rangeValid && finiteValid) {
            sendValidatorEvent(translated(dataStartedMessage), ZoEvent::Normal);
        } else {
            validatorAlert(translated(dataStartedMessage));
            markDeviceValidationError();
        }
    }
    // The restart must precede the clearing: hasValidationError() would otherwise still see the
    // stopped timer and keep the device in Warning.
    startTimeoutTimer();
    clearDeviceValidationError();
}

bool ParamValidator::validateFiniteInput(double value)
{
    // With catching off, NaN and infinities are accepted and the time-out is left to
    // validateInput().
    if (!catchNaNInf)
        return true;
    // A value that is not finite still proves that data arrives, so it restarts the time-out too.
    validateTimeoutInput();
    if (!std::isfinite(value)) {
        // Only the first bad value of a run is reported, but each one is refused.
        if (finiteValid) {
            finiteValid = false;
            validatorAlert(translated(finiteMessage));
            markDeviceValidationError();
        }
        return false;
    }
    if (finiteValid)
        return true;
    // Set before clearDeviceValidationError() runs, which would otherwise still count this check
    // as failing.
    finiteValid = true;
    if (timeoutFailing() || !deviationValid || !rangeValid) {
        validatorAlert(translated(finiteNormalMessage));
        markDeviceValidationError();
    } else {
        sendValidatorEvent(translated(finiteNormalMessage), ZoEvent::Normal);
    }
    clearDeviceValidationError();
    return true;
}

void ParamValidator::validateInput(double value)
{
    // Welford's update: the same mean and population deviation as a pass
    // over every value, in constant memory and without the cancellation of
    // plain sums of squares (equal values keep a deviation of exactly 0).
    // A value that is not finite would spoil the figures until the next
    // initialisation, so it does not enter them.
    if (std::isfinite(value)) {
        ++sampleCount;
        // One factor uses the mean before the update, the other the mean after it. For 2 then 4,
        // the mean goes 2, 3 and the sum 0, 2 · (4 − 3) = 2, giving a deviation of sqrt(2 / 2) =
        // 1.
        const double delta = value - sampleMean;
        sampleMean += delta / static_cast<double>(sampleCount);
        squaredDeviationSum += delta * (value - sampleMean);
    }

    validateTimeoutInput();

    if (validateDeviation) {
        const double deviation =
            sampleCount > 0 ? std::sqrt(squaredDeviationSum / static_cast<double>(sampleCount)) : 0.0;
        // The deviation covers all finite values since initialise(), not a recent window, so after
        // an outlier it falls back only gradually. A deviation equal to the limit passes.
        if (deviation > deviationValue) {
            if (deviationValid) {
                deviationValid = false;
                validatorAlert(translated(deviationMessage));
                markDeviceValidationError();
            }
        } else if (!deviationValid) {
            deviationValid = true;
            // While another check fails, the good news is sent as an alert, so the device keeps an
            // error text.
            if (timeoutFailing() || !rangeValid || !finiteValid) {
                validatorAlert(translated(deviationNormalMessage));
                markDeviceValidationError();
            } else {
                sendValidatorEvent(translated(deviationNormalMessage), ZoEvent::Normal);
            }
            clearDeviceValidationError();
        }
    }

    if (validateRange) {
        // The limits are in range; NaN compares false and so counts as in range.
        const bool outOfRange = value < minRangeValue || value > maxRangeValue;
        if (outOfRange) {
            // Later values outside the range stay silent until one inside it sets the flag again.
            if (rangeValid) {
                rangeValid = false;
                validatorAlert(translated(rangeMessage));
                markDeviceValidationError();
            }
        } else if (!rangeValid) {
            rangeValid = true;
            if (timeoutFailing() || !deviationValid || !finiteValid) {
                validatorAlert(translated(rangeNormalMessage));
                markDeviceValidationError();
            } else {
                sendValidatorEvent(translated(rangeNormalMessage), ZoEvent::Normal);
            }
            clearDeviceValidationError();
        }
    }
}

// The flags count only while their check is switched on.
bool ParamValidator::hasValidationError() const
{
    return timeoutFailing() || (validateDeviation && !deviationValid) || (validateRange && !rangeValid)
        || (catchNaNInf && !finiteValid);
}

// The mark is set even if the state is left alone. Only Working becomes Warning, so another state
// is not overwritten.
void ParamValidator::markDeviceValidationError()
{
    validationErrorMarked = true;
    if (device->isInitialised() && device->getState() == BaseDevice::Working)
        device->setState(BaseDevice::Warning);
}

// Undoes markDeviceValidationError() once no check fails. It removes only texts that this class
// set, so an error from elsewhere in the device survives.
void ParamValidator::clearDeviceValidationError()
{
    if (!validationErrorMarked || hasValidationError())
        return;

    const QString errorText = device->getError();
    // The time-out text contains the configured number, so it is recognised by the part before %1
    // rather than compared whole.
    const QString timeoutPrefix = translated(timeoutMessage).section(QStringLiteral("%1"), 0, 0);
    const QStringList ownTexts{translated(dataStartedMessage), translated(deviationMessage), translated(deviationNormalMessage),
                               translated(rangeMessage),       translated(rangeNormalMessage), translated(finiteMessage),
                               translated(finiteNormalMessage)};
    if (ownTexts.contains(errorText) || errorText.startsWith(timeoutPrefix))
        device->clearErrorText();

    // An error text that is not ours keeps the device in Warning. The mark stays set, so a later
    // call tries again.
    if (!device->getError().isEmpty())
        return;
    validationErrorMarked = false;
    if (device->isInitialised() && device->getState() == BaseDevice::Warning)
        device->setState(BaseDevice::Working);
}

// Starting a running timer restarts its interval, so each input pushes the deadline back. The
// timer is null until initialise() has created it for a registered time-out.
void ParamValidator::startTimeoutTimer()
{
    if (timeoutTimer)
        timeoutTimer->start(timerInterval(timeoutValue));
}

void ParamValidator::stopTimeoutTimer()
{
    if (timeoutTimer)
        timeoutTimer->stop();
}

// A name of blanks only counts as empty and falls back to the device's object name.
QString ParamValidator::eventSenderName() const
{
    const QString name = displayName.trimmed();
    return name.isEmpty() ? device->objectName() : name;
}

void ParamValidator::sendValidatorEvent(const QString& text, ZoEvent::Level level)
{
    ZoEvents::sendEvent(eventSenderName(), text, level, QDateTime::currentDateTime(), false);
}

void ParamValidator::validatorAlert(const QString& text)
{
    device->setErrorText(text);
    sendValidatorEvent(text, ZoEvent::Alert);
}

void ParamValidator::validatorError(const QString& text)
{
    device->setErrorText(text);
    sendValidatorEvent(text, ZoEvent::Error);
}

// Unlike timeoutFailing(), a timer that does not exist yet is no failure here. Ask before
// initialise(), which restarts the timer and so loses the answer.
bool ParamValidator::hasTimeoutValidationError() const
{
    return validateTimeout && timeoutTimer && !timeoutTimer->isActive();
}

void ParamValidator::restoreTimeoutValidationError()
{
    if (!validateTimeout || !timeoutTimer)
        return;
    // Stopping the timer is what restores the failure: the next input finds it inactive and
    // reports that data has started again.
    stopTimeoutTimer();
    validatorError(timeoutText());
    markDeviceValidationError();
}
