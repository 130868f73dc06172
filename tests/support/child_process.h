// One child program for a test: started with posix_spawn in a folder of its choice, its
// standard output and error going to a file, ended with SIGKILL by its own id when still
// running at destruction (never by name). Linux only; used on the test's thread (the
// exact wait starts a guard thread of its own for its duration).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CChildProcess {
  public:
    CChildProcess() = default;
    ~CChildProcess() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
    }
    CChildProcess(const CChildProcess&) = delete;
    CChildProcess& operator=(const CChildProcess&) = delete;

    // 1 when the program was started. Its standard input is /dev/null, or with input a
    // pipe whose writing end *input then is (the caller's to close; closing it ends the
    // program's input).
    int Start(const std::vector<std::string>& argv, const std::string& folder,
              const std::string& logFile, int* input = nullptr) {
        if (argv.empty() || pid_ > 0)
            return 0;
        int pipeEnds[2] = {-1, -1};
        if (input != nullptr && pipe2(pipeEnds, O_CLOEXEC) != 0)
            return 0;
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (input != nullptr)
            posix_spawn_file_actions_adddup2(&actions, pipeEnds[0], 0);
        else
            posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, logFile.c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        if (!folder.empty())
            posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
        extern char** environ;
        const int failed = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (input != nullptr) {
            close(pipeEnds[0]);
            if (failed != 0)
                close(pipeEnds[1]);
            else
                *input = pipeEnds[1];
        }
        if (failed != 0)
            pid_ = -1;
        return failed == 0 ? 1 : 0;
    }
    int IsRunning() const { return pid_ > 0 ? 1 : 0; }
    int Pid() const { return pid_; }
    int Signal(int signal) { return pid_ > 0 && kill(pid_, signal) == 0 ? 1 : 0; }
    // Waits up to waitMs for the end; 1 with status (as from waitpid) set, 0 on time-out.
    int WaitEnded(int waitMs, int& status) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
        for (int round = 0; round < 1000000 && pid_ > 0; ++round) {
            const pid_t got = waitpid(pid_, &status, WNOHANG);
            if (got == pid_) {
                pid_ = -1;
                return 1;
            }
            if (got < 0 || std::chrono::steady_clock::now() >= end)
                return 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return 0;
    }

    // Waits for the end in waitpid itself, so the caller's clock read after the return
    // times the end exactly (WaitEnded polls every 5 ms); a guard thread ends the program
    // with SIGKILL after guardMs. 1 with status set when it ended by itself; 0 when the
    // guard ended it or nothing runs.
    int WaitEndedExactly(int guardMs, int& status) {
        if (pid_ <= 0)
            return 0;
        std::mutex lock;
        std::condition_variable ended;
        bool done = false;    // guarded by lock
        bool killed = false;  // guarded by lock
        const pid_t pid = pid_;
        std::thread guard([&] {
            std::unique_lock<std::mutex> hold(lock);
            if (!ended.wait_for(hold, std::chrono::milliseconds(guardMs), [&] { return done; })) {
                killed = true;
                kill(pid, SIGKILL);
            }
        });
        pid_t got = -1;
        for (int round = 0; round < 1000; ++round) {
            got = waitpid(pid, &status, 0);
            if (got == pid || errno != EINTR)
                break;
        }
        {
            std::lock_guard<std::mutex> hold(lock);
            done = true;
        }
        ended.notify_all();
        guard.join();
        if (got == pid)
            pid_ = -1;
        return got == pid && !killed ? 1 : 0;
    }

  private:
    pid_t pid_ = -1;
};
