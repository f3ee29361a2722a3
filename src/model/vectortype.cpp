#include "model/vectortype.h"

#include <QDebug>
#include <QStringList>

DoubleVec DoubleVec::fromVariant(const QVariant& variant)
{
    DoubleVec result;
    switch (variant.type()) {
    case QVariant::List: {
        const QVariantList list = variant.toList();
        result.reserve(list.size());
        for (const QVariant& element : list) {
            bool ok = false;
            const double value = element.toDouble(&ok);
            if (ok)
                result.append(value);
        }
        break;
    }
    case QVariant::StringList: {
        const QStringList list = variant.toStringList();
        result.reserve(list.size());
        for (const QString& text : list) {
            bool ok = false;
            const double value = text.toDouble(&ok);
            if (ok)
                result.append(value);
        }
        break;
    }
    default:
        qDebug() << "DoubleVec::fromVariant: It's not a list, it's" << variant.type();
        break;
    }
    return result;
}

// Queued connections carry these types between threads only once Qt knows
// them by name, so they are registered as soon as the library is loaded.
static void registerVectorTypes()
{
    qRegisterMetaType<DoubleVec>("DoubleVec");
    qRegisterMetaType<ComplexVec>("ComplexVec");
}
Q_CONSTRUCTOR_FUNCTION(registerVectorTypes)
