#include "device/serialtransport.h"

#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QFile>
#include <QTemporaryDir>

#include "device/boardlink.h"
#include "device/portprobe.h"
#include "pty.h"
#include "settle.h"

namespace tk::device {
namespace {

using testing::Pty;
using testing::Settle;

TEST(SerialTransportTest, RunsAnOperationOverAPseudoTerminal) {
    Pty pty;
    ASSERT_TRUE(pty.IsValid());
    SerialTransport port;
    ASSERT_TRUE(port.Open(pty.SlavePath())) << port.ErrorText().toStdString();
    BoardLink link(&port);

    auto ambient = link.ReadAmbient();
    EXPECT_EQ(pty.Read(1), QByteArray(1, 0x01));
    // A zero byte is data like any other: the word 0x2000 is 0 degrees C.
    ASSERT_TRUE(pty.Write(QByteArray("\x01\x20\x00", 3)));
    ASSERT_TRUE(Settle(ambient));
    const auto result = QCoro::waitFor(ambient);
    EXPECT_EQ(result.status, LinkStatus::Ok);
    EXPECT_EQ(result.value, 0.0);

    auto power = link.SetPower(4095);
    EXPECT_EQ(pty.Read(1), QByteArray(1, 0x04));
    ASSERT_TRUE(pty.Write(QByteArray(1, 0x04)));
    EXPECT_EQ(pty.Read(2), QByteArray("\x0F\xFF", 2));
    ASSERT_TRUE(pty.Write(QByteArray(1, 0x04)));
    ASSERT_TRUE(Settle(power));
    EXPECT_EQ(QCoro::waitFor(power), LinkStatus::Ok);
}

TEST(SerialTransportTest, OpensAt9600Baud8DataBitsNoParityOneStopBitNoFlowControl) {
    Pty pty;
    ASSERT_TRUE(pty.IsValid());
    SerialTransport port;
    ASSERT_TRUE(port.Open(pty.SlavePath()));
    termios settings{};
    ASSERT_TRUE(pty.SlaveSettings(&settings));
    EXPECT_EQ(::cfgetispeed(&settings), speed_t(B9600));
    EXPECT_EQ(::cfgetospeed(&settings), speed_t(B9600));
    EXPECT_EQ(settings.c_cflag & CSIZE, tcflag_t(CS8));
    EXPECT_EQ(settings.c_cflag & (PARENB | CSTOPB | CRTSCTS), tcflag_t(0));
    EXPECT_EQ(settings.c_iflag & (IXON | IXOFF | ICRNL | INLCR | ISTRIP), tcflag_t(0));
    EXPECT_EQ(settings.c_lflag & (ICANON | ECHO | ISIG), tcflag_t(0));
}

// The board's side of the line goes away in the middle of a wait (a virtual board is stopped,
// a cable unplugged): the operation ends with Failed, the port closes, and later operations fail
// at once instead of waiting for ever.
TEST(SerialTransportTest, VanishedPortEndsTheWaitWithFailed) {
    Pty pty;
    ASSERT_TRUE(pty.IsValid());
    SerialTransport port;
    ASSERT_TRUE(port.Open(pty.SlavePath()));
    int failures = 0;
    QObject::connect(&port, &Transport::failed, [&failures] { ++failures; });
    BoardLink link(&port);

    auto adc = link.ReadAdc(500);
    EXPECT_EQ(pty.Read(1), QByteArray(1, 0x02));
    pty.CloseMaster();
    ASSERT_TRUE(Settle(adc));
    const auto result = QCoro::waitFor(adc);
    EXPECT_EQ(result.status, LinkStatus::Failed);
    EXPECT_EQ(result.value, 0);

    for (int turn = 0; turn < 20; ++turn) QCoreApplication::processEvents();
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(failures, 1);
    EXPECT_FALSE(link.FailureText().isEmpty());
    auto after = link.ReadAmbient();
    ASSERT_TRUE(Settle(after));
    EXPECT_EQ(QCoro::waitFor(after).status, LinkStatus::Failed);
    EXPECT_FALSE(SerialTransport::IsOpenInProgram(pty.SlavePath()));
}

// Lets the event loop run for ms, long enough for the port to hear what the other side wrote.
void Pump(int ms) {
    testing::RunUntil([] { return false; }, ms);
}

// The board sends a reply a byte at a time (1.04 ms apart at 9600 baud); the port hands the
// whole reply over in one piece rather than waking the program for every byte.
TEST(SerialTransportTest, AReplySentByteByByteArrivesInOnePiece) {
    Pty pty;
    ASSERT_TRUE(pty.IsValid());
    SerialTransport port;
    ASSERT_TRUE(port.Open(pty.SlavePath()));
    QList<QByteArray> pieces;
    QObject::connect(&port, &Transport::received,
                     [&pieces](const QByteArray& bytes) { pieces.append(bytes); });
    BoardLink link(&port);

    auto serial = link.ReadSerialNumber();
    EXPECT_EQ(pty.Read(1), QByteArray(1, 0x05));
    const QByteArray reply(
        "\x05"
        "AB12345CDEF",
        12);
    for (const char byte : reply) {
        ASSERT_TRUE(pty.Write(QByteArray(1, byte)));
        Pump(3);
    }
    ASSERT_TRUE(Settle(serial));
    const auto result = QCoro::waitFor(serial);
    EXPECT_EQ(result.status, LinkStatus::Ok);
    EXPECT_EQ(result.value, QStringLiteral("AB-12345-CDEF"));
    EXPECT_EQ(pieces, QList<QByteArray>{reply});
}

// A byte that comes while no reply is awaited is heard at once and thrown away, as ever: it is
// not held back to spoil the next reply.
TEST(SerialTransportTest, AStrayByteBetweenOperationsDoesNotShiftTheNextReply) {
    Pty pty;
    ASSERT_TRUE(pty.IsValid());
    SerialTransport port;
    ASSERT_TRUE(port.Open(pty.SlavePath()));
    int heard = 0;
    QObject::connect(&port, &Transport::received,
                     [&heard](const QByteArray& bytes) { heard += int(bytes.size()); });
    BoardLink link(&port);

    for (int turn = 0; turn < 2; ++turn) {
        auto ambient = link.ReadAmbient();
        EXPECT_EQ(pty.Read(1), QByteArray(1, 0x01));
        ASSERT_TRUE(pty.Write(QByteArray("\x01\x23\x20", 3)));
        ASSERT_TRUE(Settle(ambient));
        const auto result = QCoro::waitFor(ambient);
        EXPECT_EQ(result.status, LinkStatus::Ok);
        EXPECT_EQ(result.value, 25.0) << "turn " << turn;
        if (turn == 0) {
            ASSERT_TRUE(pty.Write(QByteArray(1, char(0x55))));
            ASSERT_TRUE(testing::RunUntil([&heard] { return heard == 4; }));
        }
    }
    EXPECT_EQ(heard, 7);
}

// The other side goes away while part of a reply waits in the port: the wait still ends.
TEST(SerialTransportTest, VanishedPortEndsAWaitForTheRestOfAReply) {
    Pty pty;
    ASSERT_TRUE(pty.IsValid());
    SerialTransport port;
    ASSERT_TRUE(port.Open(pty.SlavePath()));
    BoardLink link(&port);

    auto serial = link.ReadSerialNumber();
    EXPECT_EQ(pty.Read(1), QByteArray(1, 0x05));
    ASSERT_TRUE(
        pty.Write(QByteArray("\x05"
                             "AB",
                             3)));
    Pump(20);
    EXPECT_FALSE(serial.isReady());
    pty.CloseMaster();
    ASSERT_TRUE(Settle(serial));
    EXPECT_EQ(QCoro::waitFor(serial).status, LinkStatus::Failed);
}

TEST(SerialTransportTest, OpenFailsWithAReasonForAMissingPort) {
    SerialTransport port;
    EXPECT_FALSE(port.Open("/dev/thermokit-no-such-port"));
    EXPECT_FALSE(port.IsOpen());
    EXPECT_FALSE(port.ErrorText().isEmpty());
    EXPECT_FALSE(port.Write(QByteArray(1, 0x05)));
}

TEST(PortProbeTest, NonexistentPortIsAbsent) {
    EXPECT_FALSE(ProbePort("/dev/thermokit-no-such-port"));
    EXPECT_EQ(ExaminePort("/dev/thermokit-no-such-port"), PortState::Absent);
    EXPECT_EQ(ExaminePort("thermokit-no-such-port"), PortState::Absent);
    EXPECT_EQ(ExaminePort(""), PortState::Absent);
}

TEST(PortProbeTest, FreePseudoTerminalProbesTrueAndStaysFree) {
    Pty pty;
    ASSERT_TRUE(pty.IsValid());
    EXPECT_TRUE(ProbePort(pty.SlavePath()));
    // The probe closed the port again: the program can open it.
    SerialTransport port;
    EXPECT_TRUE(port.Open(pty.SlavePath())) << port.ErrorText().toStdString();
}

TEST(PortProbeTest, PortOpenInThisProgramIsBusy) {
    Pty pty;
    ASSERT_TRUE(pty.IsValid());
    SerialTransport port;
    ASSERT_TRUE(port.Open(pty.SlavePath()));
    EXPECT_FALSE(ProbePort(pty.SlavePath()));
    EXPECT_EQ(ExaminePort(pty.SlavePath()), PortState::Busy);
    port.Close();
    EXPECT_TRUE(ProbePort(pty.SlavePath()));
}

TEST(PortProbeTest, FileThatIsNoSerialPortIsUnusable) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile file(dir.filePath("not-a-port"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    EXPECT_FALSE(ProbePort(file.fileName()));
    EXPECT_EQ(ExaminePort(file.fileName()), PortState::Unusable);
}

// Users outside the dialout group meet this on every USB adapter; the search tells them so.
TEST(PortProbeTest, PortWithoutPermissionIsToldApart) {
    if (::geteuid() == 0) GTEST_SKIP() << "root opens every port";
    Pty pty;
    ASSERT_TRUE(pty.IsValid());
    ASSERT_EQ(::chmod(pty.SlavePath().toLocal8Bit().constData(), 0), 0);
    EXPECT_FALSE(ProbePort(pty.SlavePath()));
    EXPECT_EQ(ExaminePort(pty.SlavePath()), PortState::PermissionDenied);
}

}  // namespace
}  // namespace tk::device
