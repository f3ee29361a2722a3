/*
 * Cuts a piece of text out of each incoming text and emits the rest. inputValue() does the
 * removal; inputValueToRemove() stores a new piece and runs inputValue() again on the last text.
 * With pairing on, a text and a piece wait for each other in the two members and are cleared once
 * the result has been sent.
 */
#include "devices/text/removestr.h"

#include "devices/text/textdevicechecks.h"

namespace {

const QString modeKey = QStringLiteral("text to remove");
const QString valueKey = QStringLiteral("value to remove");
const QString waitAllKey = QStringLiteral("wait all args");
const QString caseKey = QStringLiteral("use case insensetive");
const QString nthKey = QStringLiteral("remove Nth occurce");
const QString occurrenceKey = QStringLiteral("remove occurce number");
const QString fromParameter = QStringLiteral("from parameter");
const QString fromSlotMode = QStringLiteral("from slot");
const QString pieceSlot = QStringLiteral("inputValueToRemove(QString)");

} // namespace

RemoveStr::RemoveStr()
{
    addParam(modeKey, fromParameter, {fromParameter, fromSlotMode}, true);
    addParam(valueKey, QString(), QStringList(), true)->addEnabledCondition(modeKey, {fromParameter});
    addParam(waitAllKey, QStringLiteral("false"), QStringList(), true)->addEnabledCondition(modeKey, {fromSlotMode});
    addParam(caseKey, QStringLiteral("false"), QStringList(), true);
    addParam(nthKey, QStringLiteral("false"), QStringList(), true);
    addParam(occurrenceKey, QStringLiteral("0"), QStringList(), true)
        ->addEnabledCondition(nthKey, {QStringLiteral("true")});
}

RemoveStr::~RemoveStr() = default;

bool RemoveStr::initialise()
{
    const bool modeOk = textDevices::readExactOption(*this, modeKey, m_mode);
    // In slot mode this empties the piece, so one received before a re-initialisation is
    // forgotten.
    m_valueToRemove = m_mode == fromParameter ? static_cast<QString>(*getParam(valueKey)) : QString();
    m_waitAll = *getParam(waitAllKey);
    m_caseInsensitive = *getParam(caseKey);
    m_nthOnly = *getParam(nthKey);
    m_occurrence = *getParam(occurrenceKey);
    // The visible slots depend on the mode just read, see grabMethods().
    emit methodsChanged();
    return modeOk;
}

QStringList RemoveStr::grabMethods(const QString& name, QMetaMethod::MethodType type, bool includeBase) const
{
    QStringList methods = BaseDevice::grabMethods(name, type, includeBase);
    if (type == QMetaMethod::Slot && m_mode == fromParameter)
        methods.removeAll(pieceSlot);
    return methods;
}

bool RemoveStr::fromSlot() const
{
    return m_mode == fromSlotMode;
}

void RemoveStr::inputValue(QString text)
{
    if (!isInitialised())
        return;
    // Stored before the pairing check, so that a piece arriving later still finds this text.
    m_lastInput = text;
    const bool pairing = fromSlot() && m_waitAll;
    // An empty string counts as not yet arrived, so an empty text or piece never completes a pair.
    if (pairing && (m_valueToRemove.isEmpty() || text.isEmpty()))
        return;

    const Qt::CaseSensitivity cs = m_caseInsensitive ? Qt::CaseInsensitive : Qt::CaseSensitive;
    if (!m_nthOnly) {
        if (!m_valueToRemove.isEmpty())
            text.remove(m_valueToRemove, cs);
    } else {
        // Too few occurrences leave the pair in place for the next arrival.
        if (m_occurrence < 0 || m_valueToRemove.isEmpty()) {
            emit output(text);
            return;
        }
        // Starting one piece length below zero makes the first search begin at 0. Occurrences
        // count from 0 and do not overlap: in "abcabc" with piece "bc" and number 1, the searches
        // start at 0 and 3 and find 1 and 4, leaving "abca".
        int pos = -m_valueToRemove.size();
        for (int count = 0; count <= m_occurrence; ++count) {
            pos = text.indexOf(m_valueToRemove, pos + m_valueToRemove.size(), cs);
            if (pos < 0) {
                emit output(text);
                return;
            }
        }
        text.remove(pos, m_valueToRemove.size());
    }
    emit output(text);
    // Each pair is used once; without pairing, text and piece stay for the next call.
    if (pairing)
        reset();
}

void RemoveStr::inputValueToRemove(QString text)
{
    if (!isInitialised() || !fromSlot())
        return;
    m_valueToRemove = text;
    // Without pairing, a new piece therefore sends the last text out again, with that piece
    // removed.
    inputValue(m_lastInput);
}

void RemoveStr::reset()
{
    m_valueToRemove.clear();
    m_lastInput.clear();
}
