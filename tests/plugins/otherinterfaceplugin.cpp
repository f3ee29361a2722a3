// A Qt plugin whose root object implements another interface than the
// device plugin interface.

#include <QObject>
#include <QtPlugin>

class OtherInterface
{
public:
    virtual ~OtherInterface() = default;
    virtual int answer() const = 0;
};

Q_DECLARE_INTERFACE(OtherInterface, "Quarn.Test.OtherInterface")

class OtherInterfacePlugin : public QObject, public OtherInterface
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "Quarn.Test.OtherInterface")
    Q_INTERFACES(OtherInterface)
public:
    int answer() const override { return 42; }
};

#include "otherinterfaceplugin.moc"
