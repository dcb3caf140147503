#include "telemetry/networkcheck.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

namespace tk::telemetry {
namespace {

namespace fs = std::filesystem;

struct UrlCase {
    const char* url;
    std::optional<BrokerAddress> address;
    const char* reasonHolds;  // a part of the reason when refused
};

TEST(ParseBrokerUrl, TakesTheTwoSchemesAndRefusesEverythingElseWithAReason) {
    const UrlCase cases[] = {
        {"mqtt://broker.lab:1883", BrokerAddress{"broker.lab", 1883, false}, ""},
        {"mqtt://broker.lab", BrokerAddress{"broker.lab", 1883, false}, ""},
        {"mqtts://broker.lab", BrokerAddress{"broker.lab", 8883, true}, ""},
        {"MQTTS://10.0.0.5:9000", BrokerAddress{"10.0.0.5", 9000, true}, ""},
        {"mqtt://[::1]:1884", BrokerAddress{"::1", 1884, false}, ""},
        {"mqtts://[fe80::1:2]", BrokerAddress{"fe80::1:2", 8883, true}, ""},
        {"mqtt://localhost:65535", BrokerAddress{"localhost", 65535, false}, ""},
        {"http://broker.lab:1883", std::nullopt, "not a broker URL"},
        {"broker.lab:1883", std::nullopt, "not a broker URL"},
        {"", std::nullopt, "not a broker URL"},
        {"mqtt://", std::nullopt, "names no host"},
        {"mqtt://:1883", std::nullopt, "names no host"},
        {"mqtt://broker.lab:", std::nullopt, "empty port"},
        {"mqtt://broker.lab:0", std::nullopt, "from 1 to 65535"},
        {"mqtt://broker.lab:65536", std::nullopt, "from 1 to 65535"},
        {"mqtt://broker.lab:-1", std::nullopt, "from 1 to 65535"},
        {"mqtt://broker.lab:18x3", std::nullopt, "from 1 to 65535"},
        {"mqtt://broker.lab:1883/topic", std::nullopt, "more than a host and a port"},
        {"mqtt://broker.lab?x=1", std::nullopt, "more than a host and a port"},
        {"mqtt://user:secret@broker.lab", std::nullopt, "password file"},
        {"mqtt://::1:1883", std::nullopt, "in brackets"},
        {"mqtt://[::1", std::nullopt, "no closing"},
        {"mqtt://[::1]x", std::nullopt, "more than a host and a port"},
        {"mqtt://[1::2::3]", std::nullopt, "not an IPv6 address"},
        {"mqtt://[fe80::1%eth0]", std::nullopt, "zone"},
        {"mqtt://bro ker:1883", std::nullopt, "not a host name"},
        {"mqtt://-broker", std::nullopt, "begins or ends"},
        {"mqtt://256.1.1.1", std::nullopt, "not an IPv4 address"},
        {"mqtt://127.1", std::nullopt, "not an IPv4 address"},
        {"mqtt://010.0.0.1", std::nullopt, "not an IPv4 address"},
    };
    for (const UrlCase& c : cases) {
        const BrokerUrlResult result = ParseBrokerUrl(c.url);
        EXPECT_EQ(result.address, c.address) << c.url;
        if (!c.address) {
            EXPECT_NE(result.reason.find(c.reasonHolds), std::string::npos)
                << c.url << ": " << result.reason;
        }
    }
    // The password never comes back in the reason.
    EXPECT_EQ(ParseBrokerUrl("mqtt://u:hunter2@h").reason.find("hunter2"), std::string::npos);
}

TEST(IsLocalBroker, OnlyThisMachine) {
    const std::pair<const char*, bool> cases[] = {
        {"localhost", true},
        {"LocalHost.", true},
        {"127.0.0.1", true},
        {"127.200.3.4", true},
        {"::1", true},
        {"0:0:0:0:0:0:0:1", true},
        {"::ffff:127.0.0.1", true},
        {"128.0.0.1", false},
        {"10.0.0.1", false},
        {"::2", false},
        {"localhost.lab", false},
        {"mylocalhost", false},
        {"127.0.0.1.nip.io", false},
        {"0127.0.0.1", false},
        {"", false},
    };
    for (const auto& [host, local] : cases) EXPECT_EQ(IsLocalBroker(host), local) << host;
}

// This machine's own name and the addresses of its own interfaces are this machine too.
TEST(IsLocalBroker, ThisMachinesOwnNamesAndAddresses) {
    char name[256] = {};
    ASSERT_EQ(::gethostname(name, sizeof name - 1), 0);
    EXPECT_TRUE(IsLocalBroker(name)) << name;
    EXPECT_TRUE(IsLocalBroker(std::string(name) + ".")) << name;
    EXPECT_TRUE(IsLocalBroker("oven.localhost"));
    EXPECT_FALSE(IsLocalBroker(std::string(name) + "x.example"));

    ifaddrs* list = nullptr;
    ASSERT_EQ(::getifaddrs(&list), 0);
    int seen = 0;
    for (const ifaddrs* i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto* a = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
        ::inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
        EXPECT_TRUE(IsLocalBroker(text)) << text;
        ++seen;
    }
    ::freeifaddrs(list);
    EXPECT_GE(seen, 1);
    // An address of the documentation range is nobody's interface.
    EXPECT_FALSE(IsLocalBroker("192.0.2.77"));
}

// Started with the password in its environment, a program holds it from before main on only in
// memory: not in its environment, not in the environment block it started with.
TEST(BrokerPasswordEnvironment, TakenBeforeMain) {
    const std::string variable(kBrokerPasswordVariable);
    if (std::getenv("TK_PASSWORD_CHILD") != nullptr) {
        // The child: the static start has run.
        EXPECT_EQ(std::getenv(variable.c_str()), nullptr);
        const char* held = SystemEnv(variable.c_str());
        ASSERT_NE(held, nullptr);
        EXPECT_STREQ(held, "child-s3cret");
        std::ifstream environ("/proc/self/environ", std::ios::binary);
        const std::string block((std::istreambuf_iterator<char>(environ)),
                                std::istreambuf_iterator<char>());
        EXPECT_FALSE(block.empty());
        EXPECT_EQ(block.find("child-s3cret"), std::string::npos);
        return;
    }
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::setenv(variable.c_str(), "child-s3cret", 1);
        ::setenv("TK_PASSWORD_CHILD", "1", 1);
        ::execl("/proc/self/exe", "networkcheck_test",
                "--gtest_filter=BrokerPasswordEnvironment.TakenBeforeMain", nullptr);
        ::_exit(127);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The password given in the environment stays in this process: a child started afterwards
// does not inherit it, and this process no longer leaves core dumps.
TEST(BrokerPasswordEnvironment, NoChildInheritsItAndNoCoreDumpHoldsIt) {
    ::setenv(std::string(kBrokerPasswordVariable).c_str(), "s3cret-env", 1);
    TakeBrokerPasswordFromEnvironment();
    EXPECT_EQ(std::getenv(std::string(kBrokerPasswordVariable).c_str()), nullptr);
    const char* held = SystemEnv(std::string(kBrokerPasswordVariable).c_str());
    ASSERT_NE(held, nullptr);
    EXPECT_STREQ(held, "s3cret-env");

    common::NetworkSettings s;
    s.user = "oven";
    const BrokerPassword password = ReadBrokerPassword(s);
    ASSERT_TRUE(password.password);
    EXPECT_EQ(*password.password, "s3cret-env");

    std::string childEnvironment;
    if (FILE* child = ::popen("env", "r")) {
        char buffer[4096];
        std::size_t got = 0;
        while ((got = std::fread(buffer, 1, sizeof buffer, child)) > 0) {
            childEnvironment.append(buffer, got);
        }
        ::pclose(child);
    }
    EXPECT_FALSE(childEnvironment.empty());
    EXPECT_EQ(childEnvironment.find("s3cret-env"), std::string::npos);
    EXPECT_EQ(::prctl(PR_GET_DUMPABLE), 0);
    rlimit core{};
    ::getrlimit(RLIMIT_CORE, &core);
    EXPECT_EQ(core.rlim_cur, 0u);
}

// The environment of a test: only what the table holds.
GetEnv Env(std::map<std::string, std::string> values) {
    return [values = std::move(values)](const char* name) -> const char* {
        const auto found = values.find(name);
        return found == values.end() ? nullptr : found->second.c_str();
    };
}

class NetworkFiles : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = fs::temp_directory_path() /
                ("tk-networkcheck-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    std::string File(const std::string& name, const std::string& text, mode_t mode) {
        const fs::path path = m_dir / name;
        std::ofstream(path, std::ios::binary) << text;
        ::chmod(path.c_str(), mode);
        return path.string();
    }

    fs::path m_dir;
};

TEST_F(NetworkFiles, ThePasswordComesFromAPrivateFileOrTheEnvironment) {
    const std::string secret = "s3cr3t, with \"quotes\"";
    struct Case {
        std::string file;  // passwordFile; empty: none
        std::map<std::string, std::string> env;
        std::optional<std::string> password;
        const char* errorHolds;  // empty: no error
    };
    const std::string privateFile = File("private", secret + "\r\nsecond line\n", 0600);
    const std::string readOnly = File("readonly", secret + "\n", 0400);
    const std::string groupReadable = File("group", secret, 0640);
    const std::string worldReadable = File("world", secret, 0644);
    const std::string empty = File("empty", "\n", 0600);
    fs::create_directory(m_dir / "folder");
    ::mkfifo((m_dir / "fifo").c_str(), 0600);
    const Case cases[] = {
        {privateFile, {}, secret, ""},
        {readOnly, {}, secret, ""},
        // A named file wins over the variable, and a bad file is not passed over for it.
        {privateFile, {{"THERMOKIT_BROKER_PASSWORD", "other"}}, secret, ""},
        {groupReadable, {{"THERMOKIT_BROKER_PASSWORD", "other"}}, std::nullopt, "mode 0640"},
        {worldReadable, {}, std::nullopt, "may be read by others (mode 0644)"},
        {empty, {}, std::nullopt, "holds no password"},
        {(m_dir / "missing").string(), {}, std::nullopt, "cannot be opened"},
        {(m_dir / "folder").string(), {}, std::nullopt, "is not a file"},
        {(m_dir / "fifo").string(), {}, std::nullopt, "is not a file"},  // and does not hang
        {"", {{"THERMOKIT_BROKER_PASSWORD", secret}}, secret, ""},
        {"", {{"THERMOKIT_BROKER_PASSWORD", ""}}, std::nullopt, ""},
        {"", {}, std::nullopt, ""},
    };
    for (const Case& c : cases) {
        common::NetworkSettings settings;
        settings.passwordFile = c.file;
        const BrokerPassword read = ReadBrokerPassword(settings, Env(c.env));
        EXPECT_EQ(read.password, c.password) << c.file;
        EXPECT_EQ(read.Ok(), *c.errorHolds == '\0') << c.file;
        if (read.error) {
            EXPECT_NE(read.error->message.find(c.errorHolds), std::string::npos)
                << read.error->message;
            // The file is named, the password never shown.
            EXPECT_NE(read.error->message.find(c.file), std::string::npos);
            EXPECT_EQ(read.error->message.find("s3cr3t"), std::string::npos);
        }
    }
}

TEST_F(NetworkFiles, RemoteControlOnlyOverTlsOrLocallyAndWithCredentials) {
    const std::string passwordFile = File("password", "pw\n", 0600);
    const std::string openFile = File("open", "pw\n", 0644);
    struct Case {
        const char* host;
        bool tls;
        const char* user;
        std::string passwordFile;
        std::map<std::string, std::string> env;
        const char* refusalHolds;  // empty: allowed
    };
    const Case cases[] = {
        {"broker.lab", true, "oven", passwordFile, {}, ""},
        {"localhost", false, "oven", passwordFile, {}, ""},
        {"127.0.0.1", false, "oven", "", {{"THERMOKIT_BROKER_PASSWORD", "pw"}}, ""},
        {"::1", false, "oven", passwordFile, {}, ""},
        {"broker.lab", false, "oven", passwordFile, {}, "only over TLS"},
        {"192.168.1.4", false, "oven", passwordFile, {}, "only over TLS"},
        {"broker.lab", true, "", passwordFile, {}, "user name"},
        {"broker.lab", true, "oven", "", {}, "password"},
        {"broker.lab", true, "oven", openFile, {}, "may be read by others"},
    };
    for (const Case& c : cases) {
        common::NetworkSettings s;
        s.host = c.host;
        s.tls = c.tls;
        s.user = c.user;
        s.passwordFile = c.passwordFile;
        const auto refusal = RemoteControlAllowed(s, Env(c.env));
        if (*c.refusalHolds == '\0') {
            EXPECT_FALSE(refusal) << c.host << ": " << *refusal;
        } else {
            ASSERT_TRUE(refusal) << c.host;
            EXPECT_NE(refusal->find(c.refusalHolds), std::string::npos) << *refusal;
        }
    }
}

TEST_F(NetworkFiles, CheckNetworkSettingsRefusesWhatCannotBeUsed) {
    const std::string ca = File("ca.pem", "-----BEGIN CERTIFICATE-----\n", 0644);
    const std::string passwordFile = File("password", "pw\n", 0600);
    const std::string openFile = File("open", "pw\n", 0644);
    using S = common::NetworkSettings;
    struct Case {
        const char* what;
        std::function<void(S&)> change;
        const char* refusalHolds;  // empty: accepted
    };
    const Case cases[] = {
        {"the defaults", [](S&) {}, ""},
        {"a full set",
         [&](S& s) {
             s.publish = true;
             s.host = "broker.lab";
             s.port = 8883;
             s.tls = true;
             s.caFile = ca;
             s.user = "oven-3";
             s.passwordFile = passwordFile;
             s.topicPrefix = "lab/kilns/°C-3";
             s.everyTicks = 10;
             s.remoteControl = true;
         },
         ""},
        {"the system's CAs", [](S& s) { s.tls = true; }, ""},
        {"no host", [](S& s) { s.host.clear(); }, "no broker host"},
        {"a bad host", [](S& s) { s.host = "kiln one"; }, "not a host name"},
        {"a bracketed IPv6 host", [](S& s) { s.host = "[::1]"; }, "without brackets"},
        {"port 0", [](S& s) { s.port = 0; }, "1 to 65535"},
        {"port 65536", [](S& s) { s.port = 65536; }, "1 to 65535"},
        {"every 0 ticks", [](S& s) { s.everyTicks = 0; }, "from 1 to"},
        {"a wildcard +", [](S& s) { s.topicPrefix = "lab/+/kiln"; }, "wildcard"},
        {"a wildcard #", [](S& s) { s.topicPrefix = "lab/#"; }, "wildcard"},
        {"a leading /", [](S& s) { s.topicPrefix = "/lab"; }, "begins with \"/\""},
        {"a trailing /", [](S& s) { s.topicPrefix = "lab/"; }, "empty level"},
        {"a broker's own topic", [](S& s) { s.topicPrefix = "$SYS/x"; }, "\"$\""},
        {"a control character", [](S& s) { s.topicPrefix = "lab\nkiln"; }, "control"},
        {"malformed UTF-8", [](S& s) { s.topicPrefix = "lab\xB0"; }, "UTF-8"},
        {"a NUL", [](S& s) { s.topicPrefix = std::string("a\0b", 3); }, "control"},
        {"a quote in the user", [](S& s) { s.user = "a\"b"; }, "double quote"},
        {"a quote in a path", [](S& s) { s.caFile = "/x\"y"; }, "double quote"},
        {"a CA file that is missing",
         [&](S& s) {
             s.tls = true;
             s.caFile = (m_dir / "missing.pem").string();
         },
         "does not exist"},
        {"a CA file that is a folder",
         [&](S& s) {
             s.tls = true;
             s.caFile = m_dir.string();
         },
         "not a file"},
        {"a CA file without TLS is not read", [&](S& s) { s.caFile = "/nonexistent"; }, ""},
        {"an open password file", [&](S& s) { s.passwordFile = openFile; }, "read by others"},
        {"remote control to a distant broker without TLS",
         [&](S& s) {
             s.host = "broker.lab";
             s.user = "oven";
             s.passwordFile = passwordFile;
             s.remoteControl = true;
         },
         "only over TLS or to a broker on this machine"},
        {"a password to a distant broker without TLS",
         [&](S& s) {
             s.publish = true;
             s.host = "broker.lab";
             s.user = "oven";
             s.passwordFile = passwordFile;
         },
         "only over TLS or to a broker on this machine"},
        {"a password to this machine without TLS",
         [&](S& s) {
             s.host = "localhost.";
             s.user = "oven";
             s.passwordFile = passwordFile;
         },
         ""},
        {"no password to a distant broker without TLS", [](S& s) { s.host = "broker.lab"; }, ""},
    };
    for (const Case& c : cases) {
        S settings;
        c.change(settings);
        const auto refusal = CheckNetworkSettings(settings, Env({}));
        if (*c.refusalHolds == '\0') {
            EXPECT_FALSE(refusal) << c.what << ": " << refusal->message;
        } else {
            ASSERT_TRUE(refusal) << c.what;
            EXPECT_NE(refusal->message.find(c.refusalHolds), std::string::npos)
                << c.what << ": " << refusal->message;
            EXPECT_EQ(refusal->title, "Network");
        }
    }
}

}  // namespace
}  // namespace tk::telemetry
