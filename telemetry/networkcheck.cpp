/*
 * Checks broker settings before they are used and fetches the broker password. The host tests are
 * purely textual, with no name lookup; ParseBrokerUrl and CheckNetworkSettings share them through
 * BrokerHostProblem. IsLocalBroker decides whether a host is this machine, and CredentialsProblem
 * and RemoteControlAllowed use its answer to demand TLS for other hosts. The password comes from a
 * file or, when no file is named, from the environment function the caller passes; SystemEnv can
 * serve the copy taken out of the process environment before main. Problems travel as an optional
 * text or ActionError, where nullopt means usable.
 */
#include "telemetry/networkcheck.h"

#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

namespace tk::telemetry {

namespace {

// An MQTT string (topic, user name, password) holds at most this many bytes.
constexpr std::size_t kMqttStringBytes = 65535;
// The longest topic level the program puts after the prefix ("/cmd/result" and the like).
constexpr std::size_t kLongestTopicSuffix = 64;
// Both limits are the DNS ones for the written form of a name; HostNameProblem drops one trailing
// dot before it counts, so the dot does not use up a character.
constexpr std::size_t kLongestHostName = 253;
constexpr std::size_t kLongestLabel = 63;

std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// Plain ASCII ranges, so the answers do not depend on the locale, and a byte above 0x7F, negative
// where char is signed, simply fails the test.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string Lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = Lower(c);
    return out;
}

// Empty text is not a number here, which is how the parsers above it in the call chain refuse
// missing parts such as the one in "1..2.3".
bool AllDigits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text) {
        if (!IsDigit(c)) return false;
    }
    return true;
}

// A whole decimal number from lowest to highest, nothing else (no sign, no blanks).
std::optional<int> WholeNumber(std::string_view text, int lowest, int highest) {
    // Nine digits at most, so the value (999999999 at the largest) fits an int and from_chars
    // cannot overflow; its result therefore needs no check. Leading zeros pass: "00080" gives 80.
    if (!AllDigits(text) || text.size() > 9) return std::nullopt;
    int value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    if (value < lowest || value > highest) return std::nullopt;
    return value;
}

// Four decimal parts 0 to 255 without leading zeros: a resolver may read "010" as octal.
std::optional<std::array<int, 4>> ParseIpv4(std::string_view text) {
    std::array<int, 4> parts{};
    for (int i = 0; i < 4; ++i) {
        const std::size_t dot = text.find('.');
        // The fourth part takes all the text that is left, so a fifth number is caught:
        // "1.2.3.4.5" leaves "4.5", which is not all digits.
        const std::string_view part = i < 3 ? text.substr(0, dot) : text;
        if (i < 3 && dot == std::string_view::npos) return std::nullopt;
        // A single "0" is a valid part; "00" and "010" are refused.
        if (part.size() > 1 && part.front() == '0') return std::nullopt;
        const auto value = WholeNumber(part, 0, 255);
        if (!value) return std::nullopt;
        parts[static_cast<std::size_t>(i)] = *value;
        if (i < 3) text.remove_prefix(dot + 1);
    }
    return parts;
}

using Ipv6 = std::array<std::uint16_t, 8>;

// Hex groups split at ':' (with at most one "::"), the last two may be written as dotted IPv4.
std::optional<std::vector<std::uint16_t>> Ipv6Groups(std::string_view text, bool last) {
    std::vector<std::uint16_t> groups;
    // Empty text is valid and means no groups: it is the side of "::" where nothing is written, as
    // on both sides of "::" alone. ParseIpv6 counts the groups, so empty text without a "::" still
    // fails there.
    if (text.empty()) return groups;
    while (true) {
        const std::size_t colon = text.find(':');
        const std::string_view group = text.substr(0, colon);
        // A dotted IPv4 tail is allowed only in the final group of the whole address, hence last:
        // the part in front of a "::" is parsed with last false, and a dot there fails the hex
        // test below.
        if (colon == std::string_view::npos && last && group.find('.') != std::string_view::npos) {
            const auto v4 = ParseIpv4(group);
            if (!v4) return std::nullopt;
            // Two parts make one 16-bit group: 192.168 becomes 192 << 8 | 168 = 0xC0A8.
            groups.push_back(static_cast<std::uint16_t>((*v4)[0] << 8 | (*v4)[1]));
            groups.push_back(static_cast<std::uint16_t>((*v4)[2] << 8 | (*v4)[3]));
            return groups;
        }
        // An empty group means a stray single colon at the start or end, as in "1:". With at most
        // four hex digits the value fits 16 bits, so the cast below loses nothing.
        if (group.empty() || group.size() > 4) return std::nullopt;
        for (char c : group) {
            if (!IsHexDigit(c)) return std::nullopt;
        }
        unsigned value = 0;
        std::from_chars(group.data(), group.data() + group.size(), value, 16);
        groups.push_back(static_cast<std::uint16_t>(value));
        if (colon == std::string_view::npos) return groups;
        text.remove_prefix(colon + 1);
    }
}

// Parses the text on each side of "::" on its own and lays the groups against the two ends of a
// zeroed address. The text comes without brackets or zone.
std::optional<Ipv6> ParseIpv6(std::string_view text) {
    const std::size_t gap = text.find("::");
    std::optional<std::vector<std::uint16_t>> head;
    std::optional<std::vector<std::uint16_t>> tail;
    if (gap == std::string_view::npos) {
        head = Ipv6Groups(text, true);
        // Without a "::" all groups are in head; tail must still hold an empty list, because an
        // unset one means a parse error below.
        tail.emplace();
    } else {
        // The search starts one character after the gap, not two, so ":::" is refused as well as a
        // second "::" further on.
        if (text.find("::", gap + 1) != std::string_view::npos) return std::nullopt;
        head = Ipv6Groups(text.substr(0, gap), false);
        tail = Ipv6Groups(text.substr(gap + 2), true);
    }
    if (!head || !tail) return std::nullopt;
    const std::size_t given = head->size() + tail->size();
    // Written out in full, an address has exactly 8 groups. With a "::" at most 7 may be given, so
    // that it stands for at least one group of zeros.
    if (gap == std::string_view::npos ? given != 8 : given > 7) return std::nullopt;
    Ipv6 address{};
    std::copy(head->begin(), head->end(), address.begin());
    // The tail is aligned to the end and the gap keeps the zeros from the initialization:
    // "fd00::1:2" sets group 0 to 0xfd00, group 6 to 1 and group 7 to 2.
    std::copy(tail->begin(), tail->end(), address.end() - static_cast<long>(tail->size()));
    return address;
}

// A name whose last label is a number is read as an IPv4 address by resolvers: it must be one.
bool LooksNumeric(std::string_view host) {
    // A trailing dot only marks the name as complete; left in place it would make the last label
    // empty and hide the number in "10.0.0.1.".
    if (!host.empty() && host.back() == '.') host.remove_suffix(1);
    const std::size_t dot = host.rfind('.');
    const std::string_view last = dot == std::string_view::npos ? host : host.substr(dot + 1);
    // Hex counts too: "0x7f" is read as a number by resolvers. So "broker.5" and "broker.0x1f" are
    // both sent to the IPv4 parser, which refuses them.
    return AllDigits(last) || (last.size() > 2 && last[0] == '0' && Lower(last[1]) == 'x');
}

// Walks the labels from left to right and returns the first problem, or nullopt for a usable name.
// The underscore is accepted although the message does not list it. Letters outside ASCII are
// refused, so an international name must be given in its "xn--" form.
std::optional<std::string> HostNameProblem(std::string_view host) {
    std::string_view name = host;
    if (!name.empty() && name.back() == '.') name.remove_suffix(1);
    if (name.size() > kLongestHostName) return "the host name is longer than 253 characters";
    while (true) {
        const std::size_t dot = name.find('.');
        const std::string_view label = name.substr(0, dot);
        // Catches "a..b", a leading dot and a host that is nothing but a dot.
        if (label.empty()) return "the host name " + Quoted(host) + " has an empty part";
        if (label.size() > kLongestLabel) {
            return "a part of the host name " + Quoted(host) + " is longer than 63 characters";
        }
        for (char c : label) {
            const bool ok =
                IsDigit(c) || (Lower(c) >= 'a' && Lower(c) <= 'z') || c == '-' || c == '_';
            if (!ok) {
                return Quoted(host) + " is not a host name (letters, digits, \"-\" and \".\")";
            }
        }
        if (label.front() == '-' || label.back() == '-') {
            return "a part of the host name " + Quoted(host) + " begins or ends with \"-\"";
        }
        if (dot == std::string_view::npos) return std::nullopt;
        name.remove_prefix(dot + 1);
    }
}

// One UTF-8 code point at text[i]; advances i. nullopt for a malformed sequence.
std::optional<char32_t> NextCodePoint(std::string_view text, std::size_t& i) {
    // Bytes are read as unsigned, since a plain char may be negative and would upset the
    // comparisons and shifts below.
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    const unsigned char first = byte(i);
    int extra = 0;
    char32_t cp = 0;
    if (first < 0x80) {
        ++i;
        return first;
    } else if ((first & 0xE0) == 0xC0) {
        extra = 1;
        cp = first & 0x1F;
    } else if ((first & 0xF0) == 0xE0) {
        extra = 2;
        cp = first & 0x0F;
    } else if ((first & 0xF8) == 0xF0) {
        extra = 3;
        cp = first & 0x07;
    } else {
        return std::nullopt;
    }
    // i + extra is the index of the sequence's last byte, so a sequence cut off by the end of the
    // text is malformed and no read goes past it.
    if (i + static_cast<std::size_t>(extra) >= text.size()) return std::nullopt;
    for (int k = 1; k <= extra; ++k) {
        const unsigned char next = byte(i + static_cast<std::size_t>(k));
        if ((next & 0xC0) != 0x80) return std::nullopt;
        cp = cp << 6 | (next & 0x3F);
    }
    // The smallest code point that needs each length, indexed by extra. It refuses overlong forms:
    // C0 AF decodes to 0x2F, below the 0x80 a two-byte sequence must reach. Surrogates and values
    // above 0x10FFFF are not valid UTF-8 either.
    static constexpr char32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kLeast[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    // i moves only on success; after nullopt it still points at the bad sequence, so a caller that
    // loops must stop there, as TextProblem does.
    i += static_cast<std::size_t>(extra) + 1;
    return cp;
}

// What stops a text from being an MQTT string that config.ini can keep on one line in double
// quotes: malformed UTF-8, a control character, a double quote, or more bytes than MQTT carries.
std::optional<std::string> TextProblem(std::string_view text, std::size_t most = kMqttStringBytes) {
    // The limit is in bytes, not characters. The returned texts are the ends of sentences: callers
    // put the subject in front, as in "the topic prefix is too long".
    if (text.size() > most) return "is too long";
    for (std::size_t i = 0; i < text.size();) {
        const auto cp = NextCodePoint(text, i);
        if (!cp) return "is not valid UTF-8 text";
        // Tested on code points rather than bytes, because bytes 0x80 to 0x9F also occur inside
        // ordinary letters. The upper range is DEL and the C1 controls.
        if (*cp < 0x20 || (*cp >= 0x7F && *cp <= 0x9F)) return "holds a control character";
        if (*cp == '"') return "holds a double quote, which config.ini cannot keep";
    }
    return std::nullopt;
}

// The reason is a clause without a full stop, because it is also embedded in the message, which
// adds its own.
common::ActionError Refusal(std::string subject, std::string reason) {
    common::ActionError error;
    error.action = "check the network settings";
    error.subject = std::move(subject);
    error.reason = reason;
    error.message = "The network settings cannot be used: " + reason + ".";
    error.title = "Network";
    return error;
}

// The permission bits as chmod writes them, at least four octal digits: 0644 converts to "644" and
// is padded to "0644". The mask leaves at most four digits, so the buffer is large enough.
std::string ModeText(mode_t mode) {
    char text[8];
    const auto end = std::to_chars(text, text + sizeof text, mode & 07777, 8).ptr;
    std::string digits(text, end);
    return std::string(digits.size() < 4 ? 4 - digits.size() : 0, '0') + digits;
}

}  // namespace

BrokerUrlResult ParseBrokerUrl(std::string_view url) {
    const auto refuse = [](std::string reason) { return BrokerUrlResult{std::nullopt, reason}; };
    BrokerAddress address;
    const std::string scheme = Lowered(url.substr(0, url.find("://")));
    if (url.find("://") == std::string_view::npos || (scheme != "mqtt" && scheme != "mqtts")) {
        return refuse(Quoted(url) + " is not a broker URL (mqtt://HOST:PORT or mqtts://HOST:PORT)");
    }
    address.tls = scheme == "mqtts";
    address.port = address.tls ? kMqttsPort : kMqttPort;
    std::string_view rest = url.substr(url.find("://") + 3);
    // Tested before the checks below, whose messages quote the URL, so that they do not repeat a
    // password written into it.
    if (rest.find('@') != std::string_view::npos) {
        return refuse(
            "the broker URL holds a user or password; the user is given on its own and the "
            "password comes from a password file or " +
            std::string(kBrokerPasswordVariable));
    }
    // Even a lone trailing slash is refused: nothing after host and port has a meaning here.
    if (const std::size_t end = rest.find_first_of("/?#"); end != std::string_view::npos) {
        return refuse("the broker URL " + Quoted(url) + " has more than a host and a port");
    }

    std::string_view port;
    if (!rest.empty() && rest.front() == '[') {
        const std::size_t close = rest.find(']');
        if (close == std::string_view::npos) {
            return refuse("the IPv6 address in " + Quoted(url) + " has no closing \"]\"");
        }
        address.host = std::string(rest.substr(1, close - 1));
        if (address.host.find('%') != std::string::npos) {
            return refuse("an IPv6 address with a zone (\"%\") is not supported");
        }
        if (!ParseIpv6(address.host)) {
            return refuse(Quoted(address.host) + " is not an IPv6 address");
        }
        rest.remove_prefix(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') {
                return refuse("the broker URL " + Quoted(url) + " has more than a host and a port");
            }
            port = rest.substr(1);
            if (port.empty()) return refuse("the broker URL " + Quoted(url) + " has an empty port");
        }
    } else {
        // More than one colon without brackets can only be a bare IPv6 address, where the port
        // could not be told from the last group.
        const std::size_t colon = rest.find(':');
        if (colon != std::string_view::npos &&
            rest.find(':', colon + 1) != std::string_view::npos) {
            return refuse("an IPv6 address goes in brackets: mqtt://[" + std::string(rest) +
                          "]:1883");
        }
        address.host = std::string(rest.substr(0, colon));
        if (colon != std::string_view::npos) {
            port = rest.substr(colon + 1);
            if (port.empty()) return refuse("the broker URL " + Quoted(url) + " has an empty port");
        }
        if (address.host.empty()) return refuse("the broker URL " + Quoted(url) + " names no host");
        if (auto problem = BrokerHostProblem(address.host)) return refuse(*problem);
    }
    // An empty port means none was written, and the scheme's default stays; a colon with nothing
    // after it has already been refused.
    if (!port.empty()) {
        const auto number = WholeNumber(port, 1, 65535);
        if (!number) return refuse("the port " + Quoted(port) + " is not a number from 1 to 65535");
        address.port = *number;
    }
    return BrokerUrlResult{address, {}};
}

std::optional<std::string> BrokerHostProblem(std::string_view host) {
    if (host.empty()) return "no broker host is given";
    if (host.front() == '[') return "write the IPv6 address " + Quoted(host) + " without brackets";
    if (host.find(':') != std::string_view::npos) {
        if (host.find('%') != std::string_view::npos) {
            return "an IPv6 address with a zone (\"%\") is not supported";
        }
        if (ParseIpv6(host)) return std::nullopt;
        return Quoted(host) + " is not an IPv6 address";
    }
    if (LooksNumeric(host)) {
        std::string_view address = host;
        if (address.back() == '.') address.remove_suffix(1);
        if (ParseIpv4(address)) return std::nullopt;
        return Quoted(host) + " is not an IPv4 address (four numbers 0 to 255, as 192.168.1.20)";
    }
    return HostNameProblem(host);
}

namespace {

bool IsLoopbackAddress(std::string_view name) {
    if (const auto v4 = ParseIpv4(name)) return (*v4)[0] == 127;
    if (const auto v6 = ParseIpv6(name)) {
        const Ipv6& a = *v6;
        const bool zeroHead = a[0] == 0 && a[1] == 0 && a[2] == 0 && a[3] == 0 && a[4] == 0;
        if (zeroHead && a[5] == 0 && a[6] == 0 && a[7] == 1) return true;  // ::1
        return zeroHead && a[5] == 0xFFFF && (a[6] >> 8) == 127;           // ::ffff:127.x.x.x
    }
    return false;
}

// One of this machine's own addresses, as its interfaces have them now: a connection to it
// never leaves the machine.
bool IsOwnAddress(std::string_view name) {
    // Text that is no address gives false without asking the system. A failing getifaddrs also
    // gives false, so the broker counts as another host and the stricter rules apply.
    const auto v4 = ParseIpv4(name);
    const auto v6 = v4 ? std::nullopt : ParseIpv6(name);
    if (!v4 && !v6) return false;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return false;
    bool own = false;
    for (const ifaddrs* i = list; i && !own; i = i->ifa_next) {
        // An interface without an address is listed with a null pointer.
        if (!i->ifa_addr) continue;
        if (v4 && i->ifa_addr->sa_family == AF_INET) {
            const auto* a = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
            // The address is stored in network byte order, so its bytes in memory are the four
            // written parts from left to right and need no swapping.
            const auto* b = reinterpret_cast<const unsigned char*>(&a->sin_addr.s_addr);
            own = b[0] == (*v4)[0] && b[1] == (*v4)[1] && b[2] == (*v4)[2] && b[3] == (*v4)[3];
        } else if (v6 && i->ifa_addr->sa_family == AF_INET6) {
            const auto* a = reinterpret_cast<const sockaddr_in6*>(i->ifa_addr);
            own = true;
            // Each pair of bytes is joined high byte first into the form ParseIpv6 gives: FD 00
            // becomes 0xfd00. One differing group rules the address out.
            for (int k = 0; k < 8; ++k) {
                const int word =
                    (a->sin6_addr.s6_addr[2 * k] << 8) | a->sin6_addr.s6_addr[2 * k + 1];
                if (word != (*v6)[static_cast<std::size_t>(k)]) own = false;
            }
        }
    }
    ::freeifaddrs(list);
    return own;
}

// This machine's own name (as hostname gives it), lowered, without a trailing dot.
std::string OwnHostName() {
    // The array is zeroed and gethostname is told one byte less, so the name is terminated even if
    // it was cut short.
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    std::string own = Lowered(name);
    if (!own.empty() && own.back() == '.') own.pop_back();
    return own;
}

}  // namespace

// Decides from the text, the interface list and the hostname, without resolving anything: a name
// that merely resolves to this machine is not local. An unusable host is not local either.
// CredentialsProblem and RemoteControlAllowed let a local broker go without TLS, so widening this
// test loosens both.
bool IsLocalBroker(std::string_view host) {
    if (BrokerHostProblem(host)) return false;
    std::string name = Lowered(host);
    if (!name.empty() && name.back() == '.') name.pop_back();
    if (name.empty()) return false;
    if (name == "localhost" || name.ends_with(".localhost")) return true;
    if (IsLoopbackAddress(name)) return true;
    if (ParseIpv4(name) || ParseIpv6(name)) return IsOwnAddress(name);
    // With a hostname of "box.lan", the hosts "box" and "box.lan" match, but "bo" does not,
    // because the character after it is "x" and not a dot. The reverse does not hold: with
    // hostname "box", "box.lan" is another host.
    const std::string own = OwnHostName();
    if (own.empty()) return false;
    // The machine's own name, or its short form when hostname gives the full one.
    return name == own || (own.starts_with(name) && own[name.size()] == '.');
}

// Returns nullopt when there is no user name, TLS is on or the broker is local; one of the three
// is enough.
std::optional<std::string> CredentialsProblem(const common::NetworkSettings& s) {
    if (s.user.empty() || s.tls || IsLocalBroker(s.host)) return std::nullopt;
    return "a user name and password are sent only over TLS or to a broker on this machine, "
           "and " +
           Quoted(s.host) + " is another host without TLS: turn TLS on";
}

namespace {

// The password taken out of the environment when the program started (see below).
std::string& HeldEnvironmentPassword() {
    // A local static is built on first use, so the initializer below can fill it before main
    // whatever the order in which other globals are built.
    static std::string held;
    return held;
}

// Before main: the password variable leaves the process environment, so no program this one
// starts (the dialog server, the heater guard, a desktop handler) inherits it; only this
// process keeps it, in memory.
[[maybe_unused]] const bool kPasswordTaken = [] {
    // The constant exists only so that this call runs during static initialization; its value is
    // not used.
    TakeBrokerPasswordFromEnvironment();
    return true;
}();

}  // namespace

// Moves the variable from the environment into HeldEnvironmentPassword. A second call finds the
// variable gone and keeps the held copy. It changes the process-wide environment, so it must not
// run while another thread reads or changes it.
void TakeBrokerPasswordFromEnvironment() {
    char* value = std::getenv(kBrokerPasswordVariable.data());
    if (value == nullptr) return;
    // The copy must come first: value points into the environment itself, which the next steps
    // overwrite and remove.
    HeldEnvironmentPassword() = value;
    // The text itself is wiped too: the environment block the program started with stays
    // readable (in /proc/<pid>/environ) after the variable has left the list.
    std::memset(value, 0, std::strlen(value));
    ::unsetenv(kBrokerPasswordVariable.data());
    if (!HeldEnvironmentPassword().empty()) ProtectSecretsFromCoreDumps();
}

void ProtectSecretsFromCoreDumps() {
    // Not dumpable: no core file, no core handed to a collector, no other process of the user
    // reading this one's memory.
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    // Soft and hard limit are both 0, so an unprivileged process cannot raise it again, and
    // programs started from here inherit it.
    rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
}

// Looks a variable up like getenv, but still finds the password after it was taken out of the
// environment. A value set again since then wins over the held one. The pointer belongs to the
// environment or to the held string: do not free it, and do not keep it across a change of either.
const char* SystemEnv(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr && name != nullptr && kBrokerPasswordVariable == name &&
        !HeldEnvironmentPassword().empty()) {
        return HeldEnvironmentPassword().c_str();
    }
    return value;
}

// Returns the first problem found, or nullopt when the settings can be used. This touches the
// disk: it opens the CA file when TLS is on and reads the password file if one is named.
std::optional<common::ActionError> CheckNetworkSettings(const common::NetworkSettings& s,
                                                        const GetEnv& env) {
    if (auto problem = BrokerHostProblem(s.host)) return Refusal(s.host, *problem);
    if (s.port < 1 || s.port > 65535) {
        return Refusal(std::to_string(s.port), "the broker port " + std::to_string(s.port) +
                                                   " is not a number from 1 to 65535");
    }
    if (s.everyTicks < 1 || s.everyTicks > common::kMostTicksPerReading) {
        return Refusal(std::to_string(s.everyTicks),
                       "a reading every " + std::to_string(s.everyTicks) +
                           " ticks: give a number of ticks from 1 to " +
                           std::to_string(common::kMostTicksPerReading));
    }

    const std::string& prefix = s.topicPrefix;
    // Leaves room for the suffix: 65535 - 64 = 65471 bytes at most, so prefix and suffix together
    // still fit an MQTT string. An empty prefix passes this and the checks below.
    if (auto problem = TextProblem(prefix, kMqttStringBytes - kLongestTopicSuffix)) {
        return Refusal(prefix, "the topic prefix " + *problem);
    }
    if (prefix.find_first_of("+#") != std::string::npos) {
        return Refusal(prefix, "the topic prefix " + Quoted(prefix) +
                                   " holds a wildcard (\"+\" or \"#\"), which a published "
                                   "topic may not");
    }
    if (!prefix.empty() && prefix.front() == '/') {
        return Refusal(prefix, "the topic prefix " + Quoted(prefix) + " begins with \"/\"");
    }
    if (!prefix.empty() && prefix.front() == '$') {
        return Refusal(prefix, "the topic prefix " + Quoted(prefix) +
                                   " begins with \"$\", which brokers keep for themselves");
    }
    if (!prefix.empty() && prefix.back() == '/') {
        return Refusal(prefix, "the topic prefix " + Quoted(prefix) +
                                   " ends with \"/\" (its topics would have an empty level)");
    }

    if (auto problem = TextProblem(s.user)) return Refusal({}, "the user name " + *problem);
    for (const auto& [path, name] :
         {std::pair{&s.caFile, "CA file"}, std::pair{&s.passwordFile, "password file"}}) {
        // An empty path passes, since both files are optional.
        if (auto problem = TextProblem(*path, 4096)) {
            return Refusal(*path, "the name of the " + std::string(name) + " " + *problem);
        }
    }

    if (s.tls && !s.caFile.empty()) {
        std::error_code error;
        // The kind of file is tested apart from opening it, because a directory can be opened for
        // reading on Linux and would otherwise pass.
        const bool regular = std::filesystem::is_regular_file(s.caFile, error);
        std::ifstream file(s.caFile, std::ios::binary);
        if (!regular || !file) {
            const std::string why = !std::filesystem::exists(s.caFile, error) ? "it does not exist"
                                    : !regular                                ? "it is not a file"
                                               : std::strerror(errno);
            return Refusal(s.caFile, "the CA file " + s.caFile + " cannot be read: " + why);
        }
    }
    // The password itself is thrown away; the read only shows that the file will work. Without a
    // file, the environment is consulted only for remote control, further down.
    if (!s.passwordFile.empty()) {
        BrokerPassword password = ReadBrokerPassword(s, env);
        if (password.error) return password.error;
    }
    if (auto problem = CredentialsProblem(s)) return Refusal(s.host, *problem);
    if (s.remoteControl) {
        if (auto why = RemoteControlAllowed(s, env)) {
            return Refusal({}, "remote control cannot be allowed: " + *why);
        }
    }
    return std::nullopt;
}

// Despite the name, a value means no: it is the reason for refusing, and nullopt means commands
// may be taken. It asks for TLS or a local broker, a user name and a password, in that order, so
// the password is read only once the first two hold.
std::optional<std::string> RemoteControlAllowed(const common::NetworkSettings& s,
                                                const GetEnv& env) {
    if (!s.tls && !IsLocalBroker(s.host)) {
        return "commands are taken only over TLS or from a broker on this machine";
    }
    if (s.user.empty()) return "commands are taken only with a broker user name and password";
    const BrokerPassword password = ReadBrokerPassword(s, env);
    if (password.error) return password.error->reason;
    // Neither password nor error happens only when no file is named and the environment has no
    // value: a named file gives one or the other.
    if (!password.password) {
        return "commands are taken only with a broker password (a password file or " +
               std::string(kBrokerPasswordVariable) + ")";
    }
    return std::nullopt;
}

// Has three outcomes: a password, an error, or neither when nothing is configured. A named file
// takes full precedence, so when it fails the environment is not tried instead. Any password
// returned also turns core dumps off for the rest of the process.
BrokerPassword ReadBrokerPassword(const common::NetworkSettings& s, const GetEnv& env) {
    BrokerPassword result;
    if (s.passwordFile.empty()) {
        // An empty function is allowed and counts as a variable that is not set, as does an empty
        // value.
        const char* value = env ? env(kBrokerPasswordVariable.data()) : nullptr;
        if (value != nullptr && *value != '\0') {
            result.password = value;
            ProtectSecretsFromCoreDumps();
        }
        return result;
    }

    const std::string& path = s.passwordFile;
    const auto refuse = [&](std::string reason) {
        common::ActionError error;
        error.action = "read the broker password";
        error.subject = path;
        // The message is built before the next line moves reason away.
        error.message = "The broker password cannot be read: " + reason + ".";
        error.reason = std::move(reason);
        error.title = "Network";
        result.error = std::move(error);
        return result;
    };
    // Opened without waiting, so a pipe or a device named here cannot hold the program up; the
    // checks then look at what was opened, not at a name that may have changed since.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return refuse("the password file " + path + " cannot be opened: " + std::strerror(errno));
    }
    // Closes the descriptor on every way out from here, including the refusals.
    struct FdCloser {
        int fd;
        ~FdCloser() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        return refuse("the password file " + path + " cannot be read: " + std::strerror(errno));
    }
    if (!S_ISREG(info.st_mode)) return refuse("the password file " + path + " is not a file");
    // Any permission bit for group or others is enough: 0640 & 077 is 040 and is refused, while
    // 0600 and 0400 give 0 and pass.
    if ((info.st_mode & 077) != 0) {
        return refuse("the password file " + path + " may be read by others (mode " +
                      ModeText(info.st_mode) + "); make it private with chmod 600 " + path);
    }

    std::string text;
    char buffer[4096];
    // Bounds how much of a huge file is held in memory. The 2 makes room for a line end of "\r\n"
    // after a password of full length; a longer first line still arrives long enough to fail the
    // size check below.
    while (text.size() <= kMqttStringBytes + 2) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        // A signal interrupted the read before any data came; that is no error, so it is tried
        // again.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            return refuse("the password file " + path + " cannot be read: " + std::strerror(errno));
        }
        if (got == 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    std::memset(buffer, 0, sizeof buffer);
    // The password is the first line, without its line end.
    const std::size_t end = text.find_first_of("\r\n");
    // Without a line end the whole text is the password, and blanks are kept. An empty first line
    // is refused below even if later lines hold text.
    std::string password = text.substr(0, end);
    std::fill(text.begin(), text.end(), '\0');
    if (password.empty()) return refuse("the password file " + path + " holds no password");
    if (password.size() > kMqttStringBytes) {
        return refuse("the password in " + path + " is longer than a broker takes");
    }
    result.password = std::move(password);
    ProtectSecretsFromCoreDumps();
    return result;
}

}  // namespace tk::telemetry
