// Programs run as child processes, as users and their scripts run them:
// standard output and error captured, the exit status, and a way to talk to
// one while it runs.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>  // NOLINT(modernize-deprecated-headers): posix_openpt and friends
#include <sys/wait.h>
#include <unistd.h>  // environ

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace emu::test {

struct Outcome {
    int status = -1;  // exit status, or 128 + signal if killed
    std::string out;
    std::string err;
};

// Far longer than any of these runs takes; only keeps a broken run from
// hanging the test suite.
inline constexpr int kGiveUpMs = 60'000;

class Child {
public:
    // Where standard error goes: its own pipe, the pipe of standard output,
    // or a new pseudo-terminal (the child sees a terminal; err() is what
    // it wrote there).
    enum class Err { Own, WithOut, Terminal };

    // Runs program (tm4c-emu by default) with args; env adds NAME=VALUE
    // entries to the environment; standard input is stdinFd, or /dev/null
    // when it is -1.
    explicit Child(std::vector<std::string> args, Err err = Err::Own, const std::string& program = TM4C_EMU,
                   const std::vector<std::string>& env = {}, int stdinFd = -1) {
        int outPipe[2];
        int errPipe[2];
        if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (stdinFd >= 0) posix_spawn_file_actions_adddup2(&actions, stdinFd, 0);
        else posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
        int terminal = -1;
        if (err == Err::Terminal) {
            terminal = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
            if (terminal < 0 || grantpt(terminal) != 0 || unlockpt(terminal) != 0) return;
            posix_spawn_file_actions_addopen(&actions, 2, ptsname(terminal), O_RDWR | O_NOCTTY, 0);
        } else {
            posix_spawn_file_actions_adddup2(&actions, err == Err::WithOut ? outPipe[1] : errPipe[1], 2);
        }
        std::vector<std::string> all{program};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        argv.reserve(all.size() + 1);
        for (std::string& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> envStrings(env);
        for (char** e = environ; *e != nullptr; ++e) envStrings.emplace_back(*e);
        std::vector<char*> envp;
        envp.reserve(envStrings.size() + 1);
        for (std::string& e : envStrings) envp.push_back(e.data());
        envp.push_back(nullptr);
        const int spawned = posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        close(outPipe[1]);
        close(errPipe[1]);
        m_fds[0] = outPipe[0];
        m_fds[1] = errPipe[0];
        if (terminal >= 0) {
            close(errPipe[0]);
            m_fds[1] = terminal;
        }
        if (spawned != 0) m_pid = -1;
    }
    ~Child() {
        if (m_pid > 0 && m_status < 0) {
            kill(m_pid, SIGKILL);
            (void)wait();
        }
        for (int& fd : m_fds)
            if (fd >= 0) close(fd);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return m_pid; }
    const std::string& out() const { return m_out; }
    const std::string& err() const { return m_err; }

    // Reads until the standard error holds text (from position from on);
    // false if the child ended first.
    bool waitForErr(const std::string& text, size_t from = 0) {
        return pumpUntil([&] { return m_err.find(text, from) != std::string::npos; });
    }
    bool waitForOut(const std::string& text) {
        return pumpUntil([&] { return m_out.find(text) != std::string::npos; });
    }

    // Closes the reading end of standard output, as `| head` does.
    void closeOut() {
        if (m_fds[0] >= 0) close(m_fds[0]);
        m_fds[0] = -1;
    }

    // Reads both pipes to their end, then reaps the child.
    Outcome wait() {
        (void)pumpUntil([] { return false; });
        int wstatus = 0;
        if (m_pid > 0 && m_status < 0 && waitpid(m_pid, &wstatus, 0) == m_pid)
            m_status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
        return {m_status, m_out, m_err};
    }

    // True if the child ends within ms (its status is then kept for
    // wait()); its output stays in the pipes until wait() reads it.
    bool exitsWithin(int ms) {
        for (int waited = 0; m_status < 0; waited += 10) {
            int wstatus = 0;
            if (m_pid > 0 && waitpid(m_pid, &wstatus, WNOHANG) == m_pid) {
                m_status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
                break;
            }
            if (waited >= ms) return false;
            usleep(10'000);
        }
        return true;
    }

    // Called whenever standard output grows.
    std::function<void(Child&)> onOutput;

private:
    bool pumpUntil(const std::function<bool()>& done) {
        while (!done()) {
            pollfd fds[2] = {{m_fds[0], POLLIN, 0}, {m_fds[1], POLLIN, 0}};
            if (m_fds[0] < 0 && m_fds[1] < 0) return false;
            if (poll(fds, 2, kGiveUpMs) <= 0) return false;
            for (int i = 0; i < 2; ++i) {
                if (m_fds[i] < 0 || fds[i].revents == 0) continue;
                char buf[4096];
                const ssize_t n = read(m_fds[i], buf, sizeof buf);
                if (n <= 0) {
                    close(m_fds[i]);
                    m_fds[i] = -1;
                    continue;
                }
                (i == 0 ? m_out : m_err).append(buf, static_cast<size_t>(n));
                if (i == 0 && onOutput) onOutput(*this);
            }
        }
        return true;
    }

    pid_t m_pid = -1;
    int m_fds[2] = {-1, -1};
    std::string m_out;
    std::string m_err;
    int m_status = -1;
};

// Runs tm4c-emu with args and standard input from /dev/null. onOutput is
// called with the child whenever standard output grows.
inline Outcome RunEmu(const std::vector<std::string>& args, std::function<void(Child&)> onOutput = {}) {
    Child child(args);
    child.onOutput = std::move(onOutput);
    return child.wait();
}

}  // namespace emu::test
