#include "network/queryallowance.h"

#include <QtGlobal>

QueryAllowance::QueryAllowance(int perSecond, int burst)
    : m_perSecond(qMax(0, perSecond))
    , m_burst(qMax(1, burst))
    , m_left(m_burst)
{
    m_counted.start();
}

bool QueryAllowance::hasRoom()
{
    if (!isLimited())
        return true;
    m_left = qMin<double>(m_burst, m_left + double(m_counted.restart()) * m_perSecond / 1000.0);
    return m_left >= 1;
}

void QueryAllowance::take()
{
    if (isLimited())
        m_left -= 1;
}
