// A host of the device library: it makes a device manager, loads a
// configuration, takes the ticks of its "clock" device into a slot of its
// own and, after three of them, shuts the devices down before it exits.

#include "manager/devicemanager.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

class Host : public QObject
{
    Q_OBJECT
public slots:
    void tick(double seconds)
    {
        std::printf("tick %d at %.3f s\n", ++m_ticks, seconds);
        if (m_ticks == 3)
            QCoreApplication::exit(0);
    }

private:
    int m_ticks = 0;
};

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CONFIG.yml\n", argv[0]);
        return 2;
    }

    DeviceManager manager(true);
    Host host;
    // The devices run once every one of them has answered its initialisation.
    QObject::connect(&manager, &DeviceManager::initialised, &host, [&] {
        manager.connectObject(QStringLiteral("clock"), &host, QStringLiteral("outputTime(double)"),
                              QStringLiteral("tick(double)"), false);
    });
    QObject::connect(&manager, &DeviceManager::failed, &app, [] { QCoreApplication::exit(3); });
    // A clock that never ticks must not keep the host running for ever.
    QTimer::singleShot(20000, &app, [] { QCoreApplication::exit(4); });

    if (!manager.parseYamlConfig(QString::fromLocal8Bit(argv[1])))
        return 1;
    const int result = app.exec();
    // Devices stop in their own threads before the manager and the host go.
    manager.deinitialise(true);
    return result;
}

#include "main.moc"
