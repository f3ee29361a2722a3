/*
 * Sends doubles through a ParamValidator and forwards the finite ones, while other input types
 * only feed its time-out check. Alarms come back as state changes of this device, which
 * processAlarmState() reduces to a bool signal. The last value and a pending time-out are kept
 * across deinitialisation, and restoreValidationState() applies them again once initialisation is
 * reported.
 */
#include "devices/control/valuevalidatordevice.h"

#include <cmath>

namespace {

const QString displayNameKey = QStringLiteral("displayName");
const QString catchNaNInfKey = QStringLiteral("catchNaNInf");

} // namespace

ValueValidatorDevice::ValueValidatorDevice()
    : m_validator(new ParamValidator(this))
{
    Param* param = addParam(displayNameKey, QString(), QStringList(), true);
    param->setDisplayName(tr("Display name"));
    param->setDescription(tr("Displayed sender name for validator events. Device name is used when empty."));
    param = addParam(catchNaNInfKey, QStringLiteral("false"), QStringList(), true);
    param->setDisplayName(tr("Catch NaN/Inf"));
    param->setDescription(tr("Catch NaN and infinity values, raise alarm, and do not pass them to output."));

    m_validator->addParam(ParamValidator::Timeout, 2000.0);
    m_validator->addParam(ParamValidator::Deviation, 50.0);
    m_validator->addParam(ParamValidator::MinRange, 0.0);
    m_validator->addParam(ParamValidator::MaxRange, 100.0);

    // Direct connections run both handlers inside the emitting call, not on a later pass of the
    // event loop.
    connect(this, &BaseDevice::deviceStateChanged, this, &ValueValidatorDevice::processAlarmState,
            Qt::DirectConnection);
    connect(this, &BaseDevice::deviceInitialised, this, &ValueValidatorDevice::restoreValidationState,
            Qt::DirectConnection);
}

ValueValidatorDevice::~ValueValidatorDevice() = default;

bool ValueValidatorDevice::initialise()
{
    // Cleared without a signal, so a Warning reported afterwards counts as a change and emits
    // alarmed(true) again.
    m_alarmed = false;
    setDescription(QStringLiteral("ValueValidator"));
    m_validator->setDisplayName(*getParam(displayNameKey));
    m_validator->setCatchNaNInf(*getParam(catchNaNInfKey));
    m_validator->initialise();
    return true;
}

void ValueValidatorDevice::deinitialise()
{
    // The pending time-out is put back at the next initialisation; the
    // timer itself stops once the device reports that it is deinitialised.
    m_timeoutPending = m_validator->hasTimeoutValidationError();
}

void ValueValidatorDevice::input(double value)
{
    if (!isInitialised())
        return;
    // Remembered before the checks, so that a value which is not finite is also judged again after
    // a re-initialisation.
    m_hasValue = true;
    m_lastValue = value;
    const bool usable = m_validator->validateFiniteInput(value);
    // The second test holds back NaN and infinity even if the validator accepts them, so
    // validateInput() and output() get finite values only.
    if (usable && std::isfinite(value)) {
        m_validator->validateInput(value);
        emit output(value);
    }
}

void ValueValidatorDevice::input(bool)
{
    validateTimeoutInput();
}

void ValueValidatorDevice::input(int)
{
    validateTimeoutInput();
}

void ValueValidatorDevice::input(QString)
{
    validateTimeoutInput();
}

void ValueValidatorDevice::input(QByteArray)
{
    validateTimeoutInput();
}

void ValueValidatorDevice::input(QVariant)
{
    validateTimeoutInput();
}

void ValueValidatorDevice::input(DoubleVec)
{
    validateTimeoutInput();
}

// Shared end of the slots for other types: their content is ignored and m_lastValue remains the
// last double.
void ValueValidatorDevice::validateTimeoutInput()
{
    if (isInitialised())
        m_validator->validateTimeoutInput();
}

void ValueValidatorDevice::processAlarmState(BaseDevice::DeviceState state)
{
    const bool alarm = state == Warning;
    // Repeated reports of the same kind are swallowed; any state other than Warning counts as no
    // alarm.
    if (alarm != m_alarmed) {
        m_alarmed = alarm;
        emit alarmed(alarm);
    }
}

void ValueValidatorDevice::restoreValidationState(bool initialised)
{
    // A failed initialisation may have started the time-out already; a
    // device that is not initialised reports nothing.
    if (!initialised) {
        m_validator->stopTimeoutTimer();
        return;
    }
    // Re-checking the last value raises its alarms again at once, without
    // emitting it a second time.
    if (m_hasValue && m_validator->validateFiniteInput(m_lastValue) && std::isfinite(m_lastValue))
        m_validator->validateInput(m_lastValue);
    if (m_timeoutPending) {
        m_validator->restoreTimeoutValidationError();
        // Used up here, so one pending time-out is restored once.
        m_timeoutPending = false;
    }
}
