#pragma once

#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QString>

class ZelDialogAdaptor;

namespace tk::dialogserver {

// Stands at the object's path on the bus in place of a plain registration: only the client that
// started the server reaches the zelDialog interface (its method and its property writes), every
// other peer is refused, and Finished is addressed to that client alone.
class ClientGate : public QDBusVirtualObject {
    Q_OBJECT

public:
    static inline const QString kObjectPath = QStringLiteral("/zelDialog");

    ClientGate(ZelDialogAdaptor& adaptor, const QString& client, const QDBusConnection& bus,
               QObject* parent = nullptr);

    QString introspect(const QString& path) const override;
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

private:
    void HandleProperties(const QDBusMessage& message, const QDBusConnection& connection);
    void SendFinished(const QString& fileName, const QString& fileTitle);

    ZelDialogAdaptor& m_adaptor;
    QString m_client;
    QDBusConnection m_bus;
};

}  // namespace tk::dialogserver
