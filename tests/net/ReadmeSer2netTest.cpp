// The README's ser2net configurations, taken from README.md itself so that
// they cannot drift, run by the real ser2net in front of the simulator: each
// URL the README says reaches an accepter does, and the one it says does not
// is refused; its TLS recipe, run as written (the certificates made, ser2net's
// files put in place, the operator's files and URL), serves the lab's client
// and no other; and after a network outage, the operator's client gets its line
// back by itself while a second client never takes it.
#include "DroppedPort.h"
#include "LoopbackTcp.h"
#include "ScopedEnv.h"
#include "Ser2netProcess.h"
#include "SimProcess.h"
#include "controller/StageController.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace nettest {
namespace {

// The README's indented code blocks that hold the text.
std::vector<std::string> readmeBlocks(const std::string& text)
{
    std::ifstream file(PIRV_SOURCE_DIR "/README.md");
    std::vector<std::string> blocks;
    std::string line, block;
    auto finish = [&] {
        if (block.find(text) != std::string::npos) blocks.push_back(block);
        block.clear();
    };
    while (std::getline(file, line)) {
        if (line.rfind("    ", 0) == 0) block += line.substr(4) + "\n";
        else if (!line.empty()) finish();
    }
    finish();
    return blocks;
}

// The README's plain ser2net configurations; its TLS one has a test of its own.
std::vector<std::string> readmeConfigurations()
{
    std::vector<std::string> blocks;
    for (const std::string& block : readmeBlocks("connection: &"))
        if (block.find("ssl(") == std::string::npos) blocks.push_back(block);
    return blocks;
}

// The block with the device and the README's ports in it made this test's.
std::string localised(std::string block, const std::string& device, std::uint16_t rfc2217, std::uint16_t raw)
{
    block = std::regex_replace(block, std::regex("/dev/ttyUSB0"), device);
    block = std::regex_replace(block, std::regex(",2217\n"), "," + std::to_string(rfc2217) + "\n");
    block = std::regex_replace(block, std::regex(",2218\n"), "," + std::to_string(raw) + "\n");
    return block;
}

// What a forked child that runs exec says on stdout and stderr, and its exit status.
std::pair<int, std::string> runCapturing(const std::function<void()>& exec)
{
    int out[2];
    if (::pipe(out) != 0) return {-1, ""};
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::dup2(out[1], 2);
        ::close(out[0]);
        exec();
        ::_exit(127);
    }
    ::close(out[1]);
    std::string said;
    char buffer[512];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) said.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, said};
}

// A shell block of the README run by sh -e in directory, HOME at home.
std::pair<int, std::string> runShell(const std::string& block, const std::string& directory, const std::string& home)
{
    return runCapturing([&] {
        if (::chdir(directory.c_str()) != 0) ::_exit(126);
        ::setenv("HOME", home.c_str(), 1);
        ::execl("/bin/sh", "sh", "-e", "-c", block.c_str(), static_cast<char*>(nullptr));
    });
}

// pirvctl pos with COM1 at url: its exit status and output.
std::pair<int, std::string> pos(const std::string& url)
{
    return runCapturing([&] {
        ::execl(PIRVCTL_PATH, PIRVCTL_PATH, "--timeout", "10", "--port", url.c_str(), "pos", static_cast<char*>(nullptr));
    });
}

TEST(ReadmeSer2net, TheConfigurationsItPrintsServeTheUrlsItNames)
{
    std::vector<std::string> blocks = readmeConfigurations();
    ASSERT_EQ(blocks.size(), 2u) << "the README's two ser2net configurations";
    struct Expectation {
        const char* url;  // PORT and RAW stand for this test's ports
        bool reaches;
    };
    const std::vector<Expectation> expected[] = {
        // Every address, both ways: the bracketed IPv6 example included.
        {{"rfc2217://127.0.0.1:PORT", true}, {"socket://127.0.0.1:RAW", true}, {"rfc2217://[::1]:PORT", true}},
        // Bound to 127.0.0.1 by address, whatever localhost resolves to here;
        // localhost still reaches it, its addresses tried in turn.
        {{"rfc2217://127.0.0.1:PORT", true}, {"rfc2217://localhost:PORT", true}, {"rfc2217://[::1]:PORT", false}},
    };
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        SCOPED_TRACE(blocks[i]);
        SimProcess sim;
        ASSERT_TRUE(sim.started());
        std::uint16_t port = freeLoopbackPort(), raw = freeLoopbackPort();
        std::vector<std::uint16_t> ports = {port};
        if (blocks[i].find(",2218\n") != std::string::npos) ports.push_back(raw);
        Ser2netProcess server(sim.directory(), localised(blocks[i], sim.link(), port, raw), ports);
        ASSERT_TRUE(server.started()) << server.failure();
        for (const Expectation& e : expected[i]) {
            std::string url = std::regex_replace(e.url, std::regex("PORT"), std::to_string(port));
            url = std::regex_replace(url, std::regex("RAW"), std::to_string(raw));
            SCOPED_TRACE(url);
            // ser2net needs a moment to release the device after the last client.
            std::pair<int, std::string> result = pos(url);
            for (int retry = 0; retry < 20 && result.first == 3 && e.reaches; ++retry) {
                ::usleep(100000);
                result = pos(url);
            }
            if (e.reaches) {
                EXPECT_EQ(result.first, 0) << result.second;
                EXPECT_EQ(result.second, "0 0\n");
            } else {
                EXPECT_EQ(result.first, 3) << result.second;
                EXPECT_NE(result.second.find("Connection refused"), std::string::npos) << result.second;
            }
        }
    }
}

TEST(ReadmeSer2net, ItsTlsRecipeServesTheLabsClientAndNoOther)
{
    SimProcess sim;
    ASSERT_TRUE(sim.started());
    // The lab and both machines in one directory of the test's: the CA's,
    // /etc/ser2net and the operator's home.
    std::string lab = sim.directory() + "/lab";
    ASSERT_EQ(::mkdir(lab.c_str(), 0700), 0);
    struct Removed {
        std::string path;
        ~Removed() { std::filesystem::remove_all(path); }
    } removed{lab};
    std::string etc = lab + "/etc/ser2net", home = lab + "/home/me";
    auto onThisMachine = [&](std::string text) {
        text = std::regex_replace(text, std::regex("sudo "), "");
        text = std::regex_replace(text, std::regex("/etc/ser2net"), etc);
        return std::regex_replace(text, std::regex("/home/me"), home);
    };
    auto block = [](const char* text) {
        std::vector<std::string> blocks = readmeBlocks(text);
        return blocks.size() == 1 ? blocks[0] : std::string();
    };
    std::string certificates = block("openssl req -x509"), install = block("openssl rehash"),
                configuration = block("ssl(key="), operatorFiles = block("~/.config/pirvsample"),
                faces = block("URL='");
    for (const std::string* b : {&certificates, &install, &configuration, &operatorFiles, &faces})
        ASSERT_NE(*b, "") << "one README block of each step";

    std::pair<int, std::string> ran = runShell(certificates, lab, home);
    ASSERT_EQ(ran.first, 0) << ran.second;
    ran = runShell(onThisMachine(install), lab + "/lab-ca", home);
    ASSERT_EQ(ran.first, 0) << ran.second;
    ran = runShell(onThisMachine(operatorFiles), lab + "/lab-ca", home);
    ASSERT_EQ(ran.first, 0) << ran.second;

    std::uint16_t port = freeLoopbackPort();
    Ser2netProcess server(sim.directory(), onThisMachine(localised(configuration, sim.link(), port, 0)),
                          std::vector<std::uint16_t>{port});
    ASSERT_TRUE(server.started()) << server.failure();
    std::smatch found;
    ASSERT_TRUE(std::regex_search(faces, found, std::regex("URL='([^']*)'")));
    // The stage PC's name checked as the README's client checks it, on this machine's address.
    std::string url = std::regex_replace(onThisMachine(found[1]), std::regex("stage-pc:2217"),
                                         "127.0.0.1:" + std::to_string(port)) +
                      "&name=stage-pc";
    std::pair<int, std::string> result = pos(url);
    for (int retry = 0; retry < 20 && result.first == 3; ++retry) {
        ::usleep(100000);
        result = pos(url);
    }
    EXPECT_EQ(result.first, 0) << result.second;
    EXPECT_EQ(result.second, "0 0\n");
    std::size_t reached = sim.commands().size();

    struct Refused {
        const char* what;
        std::string url;
        const char* cause;
    };
    std::string withoutClient = url.substr(0, url.find("&cert=")) + "&name=stage-pc";
    const Refused refused[] = {
        {"no client certificate", withoutClient, "the server wants a client certificate"},
        {"another name than the certificate's", url.substr(0, url.size() - 8) + "lab-pc",
         "the server's certificate is for stage-pc, 192.0.2.17, not lab-pc"},
        {"plain TCP", "rfc2217://127.0.0.1:" + std::to_string(port), "the server closed the connection"},
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.what);
        ::usleep(200000);
        result = pos(r.url);
        EXPECT_EQ(result.first, 3) << result.second;
        EXPECT_NE(result.second.find(r.cause), std::string::npos) << result.second;
    }
    EXPECT_EQ(sim.commands().size(), reached) << "a refused client reached the stage";
}

TEST(ReadmeSer2net, AfterAnOutageTheOperatorsClientGetsItsLineBackAndNoOtherTakesIt)
{
    if (!DroppedPort::usable()) GTEST_SKIP() << "nft cannot be used here (needs root and nf_tables)";
    using Clock = std::chrono::steady_clock;
    auto secondsSince = [](Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); };
    std::vector<std::string> blocks = readmeConfigurations();
    ASSERT_FALSE(blocks.empty());
    SimProcess sim;
    ASSERT_TRUE(sim.started());
    std::uint16_t port = freeLoopbackPort(), raw = freeLoopbackPort();
    Ser2netProcess server(sim.directory(), localised(blocks[0], sim.link(), port, raw), {port, raw});
    ASSERT_TRUE(server.started()) << server.failure();
    std::string url = "rfc2217://127.0.0.1:" + std::to_string(port);
    ScopedEnv com1("PIRVSAMPLE_COM1", url);
    StageController operatorClient;
    ASSERT_EQ(operatorClient.Open(), StageController::done);
    // The dialog's tick: a lost line is opened again, quietly, then polled.
    auto tick = [&] {
        if (operatorClient.RetryOpen() == StageController::done) operatorClient.QueryPositions();
        return operatorClient.LineOpen() && operatorClient.LastOutcome() == StageController::Outcome::answered;
    };
    ASSERT_TRUE(tick());

    // A live session, polled as the dialog polls, stays its client's, longer than the timeout.
    for (auto until = Clock::now() + std::chrono::seconds(12); Clock::now() < until;) {
        EXPECT_EQ(pos(url).first, 3) << "a second client took the line";
        EXPECT_TRUE(tick());
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }

    // 15 s without a packet: the client finds its line lost, ser2net cannot.
    {
        DroppedPort outage(port);
        ASSERT_TRUE(outage.installed());
        for (auto until = Clock::now() + std::chrono::seconds(15); Clock::now() < until;) {
            tick();
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
        EXPECT_TRUE(operatorClient.LineLost());
    }
    auto back = Clock::now();
    bool again = false;
    while (!again && secondsSince(back) < 20) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        again = tick();
    }
    double took = secondsSince(back);
    EXPECT_TRUE(again) << "ser2net kept the dead session";
    EXPECT_LT(took, 15.0);
    std::printf("the line was back %.1f s after the network\n", took);
    operatorClient.Close();
}

}  // namespace
}  // namespace nettest
