#pragma once

// A real mosquitto broker for a test: its own configuration in a temporary folder, a listener on
// 127.0.0.1 at a free port, anonymous clients or a password file and an ACL, started as a process
// and ended by its process id. And a plain libmosquitto client on its own thread that records
// what it receives, for the test's side of the broker.

#include <arpa/inet.h>
#include <mosquitto.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tk::testing {

// A port nobody listens on right now.
inline int FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// True once something accepts connections on 127.0.0.1:port.
inline bool Listening(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

class Broker {
public:
    struct Config {
        bool allowAnonymous = true;
        // user -> password; with any, the broker reads a password file made by mosquitto_passwd.
        std::map<std::string, std::string> users;
        // The ACL file's text; empty: no ACL.
        std::string acl;
        // TLS on the listener, with a certificate for localhost and 127.0.0.1 from a CA made
        // for the test (CaFile), and a second CA that vouches for nothing here (OtherCaFile).
        bool tls = false;
    };

    Broker() = default;
    explicit Broker(Config config) : m_config(std::move(config)) {}
    ~Broker() { Kill(); }
    Broker(const Broker&) = delete;
    Broker& operator=(const Broker&) = delete;

    static bool Available() {
        return !Executable().isEmpty() &&
               !QStandardPaths::findExecutable(QStringLiteral("mosquitto_passwd")).isEmpty() &&
               !QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty();
    }

    // Writes the configuration (once) and starts the broker; true once it listens. Started
    // again after Kill, it listens on the same port with the same configuration.
    bool Start() {
        if (!m_dir.isValid()) return false;
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (!m_started && (m_port == 0 || attempt > 0)) {
                m_port = FreePort();
                if (!WriteConfig()) return false;
            }
            m_process = std::make_unique<QProcess>();
            m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
            m_process->setStandardOutputFile(QProcess::nullDevice());
            m_process->start(Executable(), {QStringLiteral("-c"), ConfigPath()});
            if (!m_process->waitForStarted(5000)) return false;
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (std::chrono::steady_clock::now() < until) {
                if (Listening(m_port)) {
                    m_started = true;
                    return true;
                }
                if (m_process->waitForFinished(10)) break;  // the port was taken
            }
            Kill();
            // A restart keeps the port the clients know; a first start tries another one.
            if (m_started) return false;
        }
        return false;
    }

    // Ends the broker at once, by its process id (no goodbye to its clients).
    void Kill() {
        if (!m_process) return;
        const qint64 pid = m_process->processId();
        if (pid > 0) ::kill(static_cast<pid_t>(pid), SIGKILL);
        m_process->waitForFinished(5000);
        m_process.reset();
    }

    int Port() const { return m_port; }
    std::string CaFile() const { return m_dir.filePath(QStringLiteral("ca.crt")).toStdString(); }
    std::string OtherCaFile() const {
        return m_dir.filePath(QStringLiteral("other-ca.crt")).toStdString();
    }
    qint64 Pid() const { return m_process ? m_process->processId() : 0; }

private:
    static QString Executable() {
        QString path = QStandardPaths::findExecutable(QStringLiteral("mosquitto"));
        if (path.isEmpty()) {
            path = QStandardPaths::findExecutable(QStringLiteral("mosquitto"),
                                                  {QStringLiteral("/usr/sbin")});
        }
        return path;
    }
    QString ConfigPath() const { return m_dir.filePath(QStringLiteral("mosquitto.conf")); }

    bool WriteConfig() {
        std::ofstream conf(ConfigPath().toStdString());
        // Started by root, the broker would become the user "mosquitto", who cannot read the
        // test's private folder: it stays who we are.
        const passwd* me = ::getpwuid(::getuid());
        if (me) conf << "user " << me->pw_name << "\n";
        conf << "listener " << m_port << " 127.0.0.1\n"
             << "allow_anonymous " << (m_config.allowAnonymous ? "true" : "false") << "\n"
             << "persistence false\n"
             << "log_dest stderr\nlog_type error\n";
        if (!m_config.users.empty()) {
            const QString passwords = m_dir.filePath(QStringLiteral("passwords"));
            bool first = true;
            for (const auto& [user, password] : m_config.users) {
                QStringList args;
                if (first) args << QStringLiteral("-c");
                args << QStringLiteral("-b") << passwords << QString::fromStdString(user)
                     << QString::fromStdString(password);
                if (QProcess::execute(QStringLiteral("mosquitto_passwd"), args) != 0) return false;
                first = false;
            }
            conf << "password_file " << passwords.toStdString() << "\n";
        }
        if (m_config.tls) {
            if (!MakeCertificates()) return false;
            conf << "cafile " << CaFile() << "\n"
                 << "certfile " << m_dir.filePath(QStringLiteral("server.crt")).toStdString()
                 << "\n"
                 << "keyfile " << m_dir.filePath(QStringLiteral("server.key")).toStdString()
                 << "\n";
        }
        if (!m_config.acl.empty()) {
            const QString aclPath = m_dir.filePath(QStringLiteral("acl"));
            std::ofstream acl(aclPath.toStdString());
            acl << m_config.acl;
            conf << "acl_file " << aclPath.toStdString() << "\n";
        }
        return conf.good();
    }

    bool MakeCertificates() {
        const auto openssl = [this](QStringList args) {
            QProcess p;
            p.setWorkingDirectory(m_dir.path());
            p.setProcessChannelMode(QProcess::MergedChannels);
            p.start(QStringLiteral("openssl"), args);
            return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit &&
                   p.exitCode() == 0;
        };
        const QStringList ec = {
            QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
            QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
        std::ofstream(m_dir.filePath(QStringLiteral("ext")).toStdString())
            << "subjectAltName=DNS:localhost,IP:127.0.0.1\n";
        return openssl(QStringList{"req", "-x509"} + ec +
                       QStringList{"-keyout", "ca.key", "-out", "ca.crt", "-days", "2", "-subj",
                                   "/CN=Test CA"}) &&
               openssl(QStringList{"req", "-x509"} + ec +
                       QStringList{"-keyout", "other-ca.key", "-out", "other-ca.crt", "-days", "2",
                                   "-subj", "/CN=Other CA"}) &&
               openssl(QStringList{"req"} + ec +
                       QStringList{"-keyout", "server.key", "-out", "server.csr", "-subj",
                                   "/CN=localhost"}) &&
               openssl({"x509", "-req", "-in", "server.csr", "-CA", "ca.crt", "-CAkey", "ca.key",
                        "-CAcreateserial", "-out", "server.crt", "-days", "2", "-extfile", "ext"});
    }

    Config m_config;
    QTemporaryDir m_dir;
    int m_port = 0;
    bool m_started = false;  // it has listened once: a restart keeps its port
    std::unique_ptr<QProcess> m_process;
};

// The test's own client: connects (with or without credentials), subscribes, records every
// message it receives on libmosquitto's thread.
class Listener {
public:
    struct Received {
        std::string topic;
        std::string payload;
        bool retained = false;
        std::chrono::steady_clock::time_point at;
        int qos = 0;
    };

    Listener(int port, std::string user = {}, std::string password = {}) {
        mosquitto_lib_init();
        static int made = 0;
        const std::string id =
            "test-listener-" + std::to_string(::getpid()) + "-" + std::to_string(++made);
        m_mosq = mosquitto_new(id.c_str(), true, this);
        if (!user.empty()) mosquitto_username_pw_set(m_mosq, user.c_str(), password.c_str());
        mosquitto_connect_callback_set(m_mosq, [](mosquitto*, void* obj, int rc) {
            auto* self = static_cast<Listener*>(obj);
            std::lock_guard lock(self->m_mutex);
            self->m_connack = rc;
        });
        mosquitto_subscribe_callback_set(
            m_mosq, [](mosquitto*, void* obj, int, int count, const int* granted) {
                auto* self = static_cast<Listener*>(obj);
                std::lock_guard lock(self->m_mutex);
                for (int i = 0; i < count; ++i) self->m_granted.push_back(granted[i]);
            });
        mosquitto_message_callback_set(m_mosq, [](mosquitto*, void* obj,
                                                  const mosquitto_message* m) {
            auto* self = static_cast<Listener*>(obj);
            Received r{m->topic, std::string(static_cast<const char*>(m->payload), m->payloadlen),
                       m->retain, std::chrono::steady_clock::now(), m->qos};
            std::lock_guard lock(self->m_mutex);
            self->m_messages.push_back(std::move(r));
        });
        m_ok = mosquitto_connect(m_mosq, "127.0.0.1", port, 30) == MOSQ_ERR_SUCCESS &&
               mosquitto_loop_start(m_mosq) == MOSQ_ERR_SUCCESS;
    }
    ~Listener() {
        mosquitto_disconnect(m_mosq);
        mosquitto_loop_stop(m_mosq, false);
        mosquitto_destroy(m_mosq);
    }

    bool Ok() const { return m_ok; }
    // The broker's answer to the connect: -1 until it came, 0 accepted.
    int Connack() const {
        std::lock_guard lock(m_mutex);
        return m_connack;
    }
    // Subscriptions the broker has acknowledged.
    std::size_t Granted() const {
        std::lock_guard lock(m_mutex);
        return m_granted.size();
    }
    void Subscribe(const std::string& filter, int qos = 0) {
        mosquitto_subscribe(m_mosq, nullptr, filter.c_str(), qos);
    }
    void Publish(const std::string& topic, const std::string& payload, bool retain = false,
                 int qos = 0) {
        mosquitto_publish(m_mosq, nullptr, topic.c_str(), int(payload.size()), payload.data(), qos,
                          retain);
    }
    std::vector<Received> Messages() const {
        std::lock_guard lock(m_mutex);
        return m_messages;
    }
    std::vector<Received> On(const std::string& topic) const {
        std::vector<Received> out;
        for (auto& m : Messages()) {
            if (m.topic == topic) out.push_back(m);
        }
        return out;
    }
    void Clear() {
        std::lock_guard lock(m_mutex);
        m_messages.clear();
    }

private:
    mosquitto* m_mosq = nullptr;
    bool m_ok = false;
    mutable std::mutex m_mutex;
    int m_connack = -1;
    std::vector<int> m_granted;
    std::vector<Received> m_messages;
};

}  // namespace tk::testing
