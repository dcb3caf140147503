/*
 * Checks every D-Bus message for the dialog object by hand and passes on only what the adaptor
 * should see. handleMessage() compares the sender first, then sorts by interface: introspection
 * goes back to Qt, property calls go to HandleProperties(), and ShowForm goes straight to the
 * adaptor. Whatever matches nothing gets an error reply. In the other direction, the adaptor's
 * Finished signal is turned into a bus signal addressed to the client.
 */
#include "dialogserver/clientgate.h"

#include <QDBusMessage>
#include <QDBusVariant>
#include <QMetaClassInfo>

#include "zeldialogadaptor.h"

namespace tk::dialogserver {

namespace {

const QString kIntrospectable = QStringLiteral("org.freedesktop.DBus.Introspectable");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");

// Read from the adaptor's class info, so the name checked on calls and the name put on Finished
// cannot drift from the one the adaptor declares.
QString InterfaceName() {
    const QMetaObject& meta = ZelDialogAdaptor::staticMetaObject;
    return QString::fromLatin1(meta.classInfo(meta.indexOfClassInfo("D-Bus Interface")).value());
}

// A caller may flag its message as wanting no reply; then nothing is sent, neither a result nor an
// error.
void Answer(const QDBusConnection& connection, const QDBusMessage& message,
            const QDBusMessage& reply) {
    if (message.isReplyRequired()) connection.send(reply);
}

void Refuse(const QDBusConnection& connection, const QDBusMessage& message,
            QDBusError::ErrorType type, const QString& text) {
    Answer(connection, message, message.createErrorReply(type, text));
}

}  // namespace

// The adaptor is kept by reference and must outlive the gate. The client has to be a unique bus
// name, because handleMessage() compares it with the sender's unique name; a well-known name would
// match no message.
ClientGate::ClientGate(ZelDialogAdaptor& adaptor, const QString& client, const QDBusConnection& bus,
                       QObject* parent)
    : QDBusVirtualObject(parent), m_adaptor(adaptor), m_client(client), m_bus(bus) {
    connect(&m_adaptor, &ZelDialogAdaptor::Finished, this, &ClientGate::SendFinished);
}

// The path is ignored: the same XML from the adaptor's class info answers whatever path is asked
// for.
QString ClientGate::introspect(const QString&) const {
    const QMetaObject& meta = ZelDialogAdaptor::staticMetaObject;
    return QString::fromUtf8(meta.classInfo(meta.indexOfClassInfo("D-Bus Introspection")).value());
}

// Returning true tells Qt that the message is dealt with, so a refusal returns true as well; false
// leaves the answer to Qt.
bool ClientGate::handleMessage(const QDBusMessage& message, const QDBusConnection& connection) {
    // The bus stamps the sender's unique name on every message: it cannot be forged by a peer.
    if (message.service() != m_client) {
        Refuse(connection, message, QDBusError::AccessDenied,
               QStringLiteral("This dialog serves only the program that started it."));
        return true;
    }
    const QString interface = message.interface();
    if (interface == kIntrospectable) return false;  // answered from introspect()
    if (interface == kProperties) {
        HandleProperties(message, connection);
        return true;
    }
    // D-Bus lets a method call leave out its interface, so an empty one counts as ours. The
    // signature test must come before the argument is read: "i" guarantees exactly one 32-bit
    // integer, which makes at(0) valid.
    const bool ours = interface.isEmpty() || interface == InterfaceName();
    if (ours && message.member() == QLatin1String("ShowForm") &&
        message.signature() == QLatin1String("i")) {
        m_adaptor.ShowForm(message.arguments().at(0).toInt());
        // The reply leaves only after ShowForm() has returned, so the client hears back once that
        // call is through.
        Answer(connection, message, message.createReply());
        return true;
    }
    Refuse(connection, message, QDBusError::UnknownMethod,
           QStringLiteral("No method %1 with signature '%2'")
               .arg(message.member(), message.signature()));
    return true;
}

// Each branch compares the whole signature before it touches the arguments: "ss" guarantees index
// 1 for Get, and "ssv" guarantees indexes 0 to 2 for Set.
void ClientGate::HandleProperties(const QDBusMessage& message, const QDBusConnection& connection) {
    const QList<QVariant> arguments = message.arguments();
    const QString member = message.member();
    const QString signature = message.signature();
    if (member == QLatin1String("GetAll") && signature == QLatin1String("s")) {
        // Both properties are write-only: there is nothing to read.
        Answer(connection, message, message.createReply(QVariant::fromValue(QVariantMap())));
        return;
    }
    if (member == QLatin1String("Get") && signature == QLatin1String("ss")) {
        Refuse(connection, message, QDBusError::AccessDenied,
               QStringLiteral("Property %1 is write-only").arg(arguments.at(1).toString()));
        return;
    }
    if (member != QLatin1String("Set") || signature != QLatin1String("ssv")) {
        Refuse(connection, message, QDBusError::UnknownMethod,
               QStringLiteral("No method %1 with signature '%2'").arg(member, signature));
        return;
    }
    const QString interface = arguments.at(0).toString();
    if (!interface.isEmpty() && interface != InterfaceName()) {
        Refuse(connection, message, QDBusError::UnknownInterface,
               QStringLiteral("No interface %1").arg(interface));
        return;
    }
    const QString name = arguments.at(1).toString();
    // The "v" argument arrives wrapped in a QDBusVariant; without unwrapping it, the type tests
    // below would see the wrapper and not the value.
    const QVariant value = arguments.at(2).value<QDBusVariant>().variant();
    // Types must match exactly, with no conversion: ParenthWnd sent as an unsigned 7 is taken,
    // while a signed 7 ends in InvalidArgs.
    if (name == QLatin1String("DialogTitle") &&
        value.metaType() == QMetaType::fromType<QString>()) {
        m_adaptor.setDialogTitle(value.toString());
    } else if (name == QLatin1String("ParenthWnd") &&
               value.metaType() == QMetaType::fromType<uint>()) {
        m_adaptor.setParenthWnd(value.toUInt());
    } else {
        Refuse(connection, message, QDBusError::InvalidArgs,
               QStringLiteral("No writable property %1 of that type").arg(name));
        return;
    }
    Answer(connection, message, message.createReply());
}

void ClientGate::SendFinished(const QString& fileName, const QString& fileTitle) {
    QDBusMessage signal = QDBusMessage::createTargetedSignal(m_client, kObjectPath, InterfaceName(),
                                                             QStringLiteral("Finished"));
    signal << fileName << fileTitle;
    m_bus.send(signal);
}

}  // namespace tk::dialogserver
