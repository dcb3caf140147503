#pragma once

#include <QByteArray>
#include <QList>
#include <QMetaObject>
#include <deque>

#include "device/transport.h"

namespace tk::device::testing {

// How a scripted reply comes back: whole, one byte per receive event, or with bytes beyond the
// awaited count (in the same piece or trailing one by one).
enum class Pieces { Whole, ByteByByte, WithSurplus, SurplusByteByByte };

inline const char* PiecesName(Pieces how) {
    switch (how) {
        case Pieces::Whole:
            return "whole";
        case Pieces::ByteByByte:
            return "byte by byte";
        case Pieces::WithSurplus:
            return "with surplus";
        case Pieces::SurplusByteByByte:
            return "surplus byte by byte";
    }
    return "?";
}

inline QList<QByteArray> Cut(const QByteArray& reply, Pieces how) {
    const QByteArray surplus("\xEE\xEE\xEE", 3);
    switch (how) {
        case Pieces::Whole:
            return {reply};
        case Pieces::WithSurplus:
            return {reply + surplus};
        case Pieces::ByteByByte:
        case Pieces::SurplusByteByByte: {
            const QByteArray all = how == Pieces::ByteByByte ? reply : reply + surplus;
            QList<QByteArray> pieces;
            for (char byte : all) pieces.append(QByteArray(1, byte));
            return pieces;
        }
    }
    return {};
}

// A board played from a script: records every write and answers each with the next scripted
// reply, one piece per turn of the event loop, as a serial port delivers them. A write with no
// reply left in the script meets silence.
class ScriptedTransport final : public Transport {
public:
    QList<QByteArray> writes;
    std::deque<QList<QByteArray>> replies;
    bool refuseWrites = false;

    void Answer(const QByteArray& reply, Pieces how = Pieces::Whole) {
        replies.push_back(Cut(reply, how));
    }

    bool Write(const QByteArray& bytes) override {
        writes.append(bytes);
        if (refuseWrites) return false;
        if (!replies.empty()) {
            const QList<QByteArray> pieces = replies.front();
            replies.pop_front();
            for (const QByteArray& piece : pieces) {
                QMetaObject::invokeMethod(
                    this, [this, piece] { emit received(piece); }, Qt::QueuedConnection);
            }
        }
        return true;
    }

    void Feed(const QByteArray& bytes) { emit received(bytes); }
    void Fail(const QString& reason) { emit failed(reason); }
};

}  // namespace tk::device::testing
