#pragma once

#include "network/datasender.h"
#include "quarn_export.h"

#include <QByteArray>
#include <QMetaMethod>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QVector>

#include <list>

/// The generated part of a bridge's meta-object: its two slots. The bridge
/// answers calls of them itself, so that the catch-all slot receives the raw
/// arguments of whatever signal it is connected to.
class QUARN_EXPORT RemoteDeviceConnectionSlots : public DataSender
{
    Q_OBJECT
public:
    using DataSender::DataSender;

public slots:
    /// The catch-all receiver of the caught signal.
    virtual void input() = 0;
    /// Delivers one block from the other host to the target slot.
    virtual void processData(QByteArray data) = 0;
};

/// One end of a signal-to-slot connection between two hosts. The sending end
/// catches every emission of an object's signal, whatever its argument types,
/// and emits the values packed into one block through `dataToSend`; the
/// receiving end unpacks such a block and invokes a slot of its object with
/// the values. One class serves every signature: no code is generated per
/// signal. The bridge has no parent; the remote device manager owns it.
///
/// The sending ends on one signal of one object in one thread share a tap
/// that catches it: an emission reaches that thread as one event and is
/// packed once, however many bridges carry it, and a bridge itself is sent
/// no events, so that deleting it never searches the thread's event queue.
class QUARN_EXPORT RemoteDeviceConnection : public RemoteDeviceConnectionSlots
{
public:
    /// The most values one block may carry: Qt invokes a method with at most
    /// ten arguments.
    static constexpr int maxValues = 10;

    /// With `receiving` false, the sending end on the signal `signature` of
    /// `object`; with it true, the receiving end on its slot `signature`.
    RemoteDeviceConnection(bool receiving, QObject* object, QString signature);
    ~RemoteDeviceConnection() override;

    int qt_metacall(QMetaObject::Call call, int id, void** arguments) override;

    /// Reached with the emission's arguments through the meta-call only;
    /// called as a plain function it just says so.
    void input() override;
    void processData(QByteArray data) override;

    /// Packs one emission and sends it: `arguments` is Qt's argument array,
    /// the place of a return value first, then a pointer to each of the
    /// signal's arguments.
    void internalSignalHandler(void** arguments);
    /// Invokes the target slot with the values converted to its parameter
    /// types; a delivery that does not fit the slot is refused with a warning.
    void output(const QVariantList& values);

    bool isReceiving() const { return m_receiving; }
    /// The caught signal or the target slot; invalid when it was not found.
    QMetaMethod method() const { return m_method; }

private:
    Q_DISABLE_COPY(RemoteDeviceConnection)

    class Tap;

    void buildSendingEnd(const QByteArray& signature);
    void buildReceivingEnd(const QByteArray& signature);

    QPointer<QObject> m_object;
    QMetaMethod m_method;
    bool m_receiving = false;
    // Sending end: the tap on the signal, and this bridge's place among the
    // bridges it serves.
    Tap* m_tap = nullptr;
    std::list<RemoteDeviceConnection*>::iterator m_tapPlace;
};
