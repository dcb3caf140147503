#pragma once

namespace tk::device {

/// How a board operation ended. Closing: the program is shutting down and the operation gave up
/// (nothing further was sent). Failed: the port failed, the link was busy or went away.
/// TimedOut: only operations with a time limit end this way. GivenUp: the board was heard from
/// no more and whoever watches the line gave the exchange up (BoardLink::GiveUp); nothing further
/// was sent.
enum class LinkStatus { Ok, Closing, Failed, TimedOut, GivenUp };

/// An operation's value, which is the empty value (0, 0.0, empty text) unless status is Ok.
template <class T>
struct LinkResult {
    LinkStatus status = LinkStatus::Failed;
    T value{};

    bool IsOk() const { return status == LinkStatus::Ok; }
};

}  // namespace tk::device
