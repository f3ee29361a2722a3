#pragma once

#include "model/devicecategories.h"
#include "quarn_export.h"

#include <QString>
#include <QStringList>

/// What the registry knows of a device type: its title, description,
/// categories, where its devices run and when their connections are made.
struct QUARN_EXPORT DeviceTypeInfo
{
    enum ThreadingPolicy : qint32 {
        SharedThread = 0, ///< the thread of connected devices, else "defaultThread"
        OwnThread = 1,
        ManagerThread = 2,
    };
    enum ConnectionPolicy : qint32 {
        Immediate = 0,
        Deferred = 1, ///< connections wait until the device has initialised
    };

    QString title;
    QString description;
    QStringList categories{categoryGeneral};
    ThreadingPolicy threadingPolicy = SharedThread;
    ConnectionPolicy connectionPolicy = Immediate;
    QString group = defaultCategory;

    DeviceTypeInfo() = default;
    explicit DeviceTypeInfo(const QString& category) : categories{category} {}
    explicit DeviceTypeInfo(const QStringList& categoryList) : categories(categoryList) {}
    DeviceTypeInfo(const QString& typeTitle, const QString& typeDescription, const QStringList& categoryList,
                   ThreadingPolicy threading, const QString& typeGroup, ConnectionPolicy connection)
        : title(typeTitle)
        , description(typeDescription)
        , categories(categoryList)
        , threadingPolicy(threading)
        , connectionPolicy(connection)
        , group(typeGroup)
    {
    }
};
