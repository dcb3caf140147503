/*
 * Runs the built board program as a child process and checks it from outside, over the same
 * channels a PC and an operator use. BoardProcess starts it in its own runtime folder, sends
 * signals and control lines, and reads standard output, where the pty path and the link path come
 * first. RawPort then opens one of those paths and exchanges raw bytes. Standard output is a
 * single ordered stream shared by announcements, command answers and line changes, so each test
 * has to read the lines in the order the board prints them.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <QByteArray>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr int kPatienceMs = 5000;  // generous: only a hung board takes this long

// The PC's side of the line, with plain POSIX calls as a serial port library makes them.
class RawPort {
public:
    explicit RawPort(const std::string& path) {
        // Non-blocking, so that poll in Exchange and HungUp does the waiting and its time limit
        // holds. O_NOCTTY keeps the pty from becoming the test's controlling terminal, and
        // O_CLOEXEC keeps child processes from holding the line open.
        m_fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (m_fd < 0) return;
        // Without raw mode the terminal layer would echo bytes, translate carriage returns and
        // hold input back until a newline, which breaks a binary protocol.
        termios settings{};
        ::tcgetattr(m_fd, &settings);
        ::cfmakeraw(&settings);
        ::cfsetispeed(&settings, B9600);
        ::cfsetospeed(&settings, B9600);
        ::tcsetattr(m_fd, TCSANOW, &settings);
    }
    // The object owns the descriptor; a copy would close it a second time.
    RawPort(const RawPort&) = delete;
    RawPort& operator=(const RawPort&) = delete;
    ~RawPort() {
        if (m_fd >= 0) ::close(m_fd);
    }
    bool IsOpen() const { return m_fd >= 0; }

    // Sends the request and collects `count` reply bytes, or what came before the patience ran out.
    Bytes Exchange(const Bytes& request, std::size_t count) {
        Bytes reply;
        if (::write(m_fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) {
            return reply;
        }
        // One deadline covers the whole reply, so bytes that trickle in do not extend the wait.
        QDeadlineTimer deadline(kPatienceMs);
        while (reply.size() < count && !deadline.hasExpired()) {
            pollfd fd{m_fd, POLLIN, 0};
            if (::poll(&fd, 1, static_cast<int>(deadline.remainingTime())) <= 0) break;
            if (fd.revents & (POLLHUP | POLLERR)) break;
            std::uint8_t buffer[64];
            // Reads whatever has arrived, up to 64 bytes, so the reply can be longer than count.
            // Surplus bytes then show up in the caller's comparison.
            const ssize_t got = ::read(m_fd, buffer, sizeof buffer);
            if (got <= 0) break;
            reply.insert(reply.end(), buffer, buffer + got);
        }
        return reply;
    }

    // True when the other end has gone away (the pty master was closed).
    bool HungUp() {
        // poll reports POLLHUP without being asked for it. If data is reported instead, a read
        // that yields nothing or fails also counts as hung up; a timeout means the line is still
        // there.
        pollfd fd{m_fd, POLLIN, 0};
        if (::poll(&fd, 1, kPatienceMs) <= 0) return false;
        if (fd.revents & POLLHUP) return true;
        std::uint8_t byte;
        return ::read(m_fd, &byte, 1) <= 0;
    }

private:
    int m_fd = -1;
};

Bytes SerialReply(const std::string& serial) {
    // The reply repeats the request byte and then gives the serial: 1 + 11 characters make the 12
    // bytes the tests ask for.
    Bytes reply{0x05};
    for (char c : serial) reply.push_back(static_cast<std::uint8_t>(c));
    return reply;
}

std::string LinkTarget(const QString& path) {
    return QFileInfo(path).symLinkTarget().toStdString();
}

bool Exists(const QString& path) {
    // lstat looks at the link itself. A call that follows links would report a leftover link as
    // absent once its pty is gone.
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

// The built board program in a private runtime folder.
class BoardProcess {
public:
    explicit BoardProcess(QStringList arguments) {
        m_runtime.setAutoRemove(true);
        QFile::setPermissions(m_runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                    QFileDevice::ExeOwner);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("XDG_RUNTIME_DIR", m_runtime.path());
        m_process.setProcessEnvironment(environment);
        // Standard error goes to the test's own output, so ReadLine sees only what the board
        // prints on standard output.
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(THERMOKIT_BINARY_DIR "/sim/thermokit-board-sim", arguments);
        // The result is not checked here: after a failed start ReadLine returns an empty line, and
        // the test stops at its first check of the pty path.
        m_process.waitForStarted(kPatienceMs);
    }
    ~BoardProcess() {
        // Still running only when a test ended early; a board that exited on a signal needs
        // nothing here.
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(kPatienceMs);
        }
    }

    QString RuntimePath() const { return m_runtime.path(); }
    QProcess& Process() { return m_process; }
    // Needs a running process: processId() is 0 otherwise, and kill would then address the test's
    // own process group.
    void Signal(int signal) { ::kill(static_cast<pid_t>(m_process.processId()), signal); }

    // The next line of standard output, empty after the patience ran out.
    QString ReadLine() {
        QDeadlineTimer deadline(kPatienceMs);
        // Lines that arrive together stay buffered in QProcess, so each call hands out just one.
        while (!m_process.canReadLine() && !deadline.hasExpired()) {
            m_process.waitForReadyRead(static_cast<int>(deadline.remainingTime()));
        }
        return QString::fromUtf8(m_process.readLine()).trimmed();
    }

    // Writes one line into the control FIFO and returns the board's answer.
    QString Command(const QString& fifo, const QByteArray& line) {
        // Opening a FIFO for writing waits until the board has it open for reading. The answer is
        // simply the next output line, so earlier lines must have been read before.
        QFile control(fifo);
        if (!control.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) return "(no fifo)";
        control.write(line + '\n');
        control.close();
        return ReadLine();
    }

private:
    // Declared before the process and therefore destroyed after it, so the folder is removed last.
    QTemporaryDir m_runtime;
    QProcess m_process;
};

TEST(BoardProgram, AnswersOnItsPtyAndAnnouncesItselfUntilTerminated) {
    BoardProcess board({"--name", "testboard", "--serial", "98765432101", "--speed", "10"});
    const QString ptyPath = board.ReadLine();
    const QString linkPath = board.ReadLine();
    ASSERT_TRUE(ptyPath.startsWith("/dev/pts/")) << ptyPath.toStdString();
    EXPECT_EQ(linkPath, board.RuntimePath() + "/thermokit-boards/testboard");
    EXPECT_EQ(LinkTarget(linkPath), ptyPath.toStdString());
    // Qt keeps permissions as hexadecimal digits, so 0x0077 selects the group and other bits:
    // nobody but the owner may enter the folder.
    EXPECT_EQ(QFileInfo(board.RuntimePath() + "/thermokit-boards").permissions() & 0x0077, 0);

    {
        // The scope closes this port before the next one opens, which shows that the board
        // survives a PC that disconnects.
        RawPort port(ptyPath.toStdString());
        ASSERT_TRUE(port.IsOpen());
        EXPECT_EQ(port.Exchange({0x05}, 12), SerialReply("98765432101"));
    }
    // Closed and opened again, through the announced path, as the port search does.
    RawPort port(linkPath.toStdString());
    ASSERT_TRUE(port.IsOpen());
    // The default room is 22 degrees C: 22 x 32 + 8192 = 8896 = 0x22C0, high byte first.
    EXPECT_EQ(port.Exchange({0x01}, 3), (Bytes{0x01, 0x22, 0xC0}));
    // 0x08 is acknowledged at once and then takes one more byte, here 0x06; 0x07 reads that byte
    // back.
    EXPECT_EQ(port.Exchange({0x08}, 1), (Bytes{0x08}));
    EXPECT_EQ(port.Exchange({0x06}, 1), (Bytes{0x08}));
    EXPECT_EQ(port.Exchange({0x07}, 2), (Bytes{0x07, 0x06}));

    board.Process().terminate();  // SIGTERM
    ASSERT_TRUE(board.Process().waitForFinished(kPatienceMs));
    // A process killed by the signal would report a crash exit; a normal exit with code 0 shows
    // that the board handled SIGTERM itself.
    EXPECT_EQ(board.Process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(board.Process().exitCode(), 0);
    EXPECT_FALSE(Exists(linkPath));
}

TEST(BoardProgram, DropsAndRestoresTheLineOnSignalsAndControlCommands) {
    QTemporaryDir scratch;
    const QString fifo = scratch.path() + "/control";
    BoardProcess board({"--name", "dropper", "--control", fifo, "--adc-us-per-sample", "0"});
    const QString firstPty = board.ReadLine();
    const QString linkPath = board.ReadLine();
    ASSERT_TRUE(firstPty.startsWith("/dev/pts/")) << firstPty.toStdString();

    RawPort before(linkPath.toStdString());
    ASSERT_TRUE(before.IsOpen());
    EXPECT_EQ(before.Exchange({0x04}, 1), (Bytes{0x04}));
    // The two bytes after 0x04 are the power word, high byte first: 0x0800 = 2048, which the
    // control FIFO confirms below.
    EXPECT_EQ(before.Exchange({0x08, 0x00}, 1), (Bytes{0x04}));
    EXPECT_EQ(board.Command(fifo, "power?"), "power 2048");
    EXPECT_EQ(board.Command(fifo, "nonsense"), "error: unknown command 'nonsense'");

    board.Signal(SIGUSR1);
    // Waiting for this line first ensures the drop has happened before the link and the old port
    // are checked.
    EXPECT_EQ(board.ReadLine(), "line down");
    EXPECT_FALSE(Exists(linkPath));
    EXPECT_TRUE(before.HungUp());

    board.Signal(SIGUSR2);
    const QString restored = board.ReadLine();
    ASSERT_TRUE(restored.startsWith("line up /dev/pts/")) << restored.toStdString();
    // "line up " is 8 characters long, so mid(8) leaves the pty path. The link must point to the
    // pty just announced.
    EXPECT_EQ(LinkTarget(linkPath), restored.mid(8).toStdString());
    {
        RawPort after(linkPath.toStdString());
        ASSERT_TRUE(after.IsOpen());
        // No serial was given on the command line, so this is the default one.
        EXPECT_EQ(after.Exchange({0x05}, 12), SerialReply("12345678901"));
        // One sample gives four bytes, the last two being the count. The count depends on the
        // plant, so only the length is checked.
        EXPECT_EQ(after.Exchange({0x02, 0x00, 0x01}, 4).size(), 4u);
    }
    EXPECT_EQ(board.Command(fifo, "power?"), "power 2048");  // the board kept heating

    // Dropped on command, back by itself.
    EXPECT_EQ(board.Command(fifo, "drop 100"), "ok");
    // The answer to the command comes before the line change it causes, and the line returns 100
    // ms later without a second command.
    EXPECT_EQ(board.ReadLine(), "line down");
    EXPECT_TRUE(board.ReadLine().startsWith("line up /dev/pts/"));
    RawPort again(linkPath.toStdString());
    EXPECT_EQ(again.Exchange({0x09}, 2), (Bytes{0x09, 0x00}));

    board.Signal(SIGINT);
    ASSERT_TRUE(board.Process().waitForFinished(kPatienceMs));
    EXPECT_EQ(board.Process().exitCode(), 0);
    EXPECT_FALSE(Exists(linkPath));
    EXPECT_FALSE(Exists(fifo));  // the board made it, the board removes it
}

}  // namespace
