#pragma once
// The desktop tests' AT-SPI scripts, run in one python3 that stays for the
// whole test program instead of a python3 started for each look: starting
// python3 and loading pyatspi costs more processor time than the look
// itself. Each script runs there as python3 would run it as a program: its
// own globals, its arguments in sys.argv, its printed lines and exit status
// handed back.

#include "ProgramTestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace programtest {

// Requests come as JSON lines on descriptor 3 ({"path", "args"}), answers
// go as JSON lines to descriptor 4 ({"status", "out", "err"}); the host's
// own standard output and error (and so those of the tools a script runs
// without capturing them) go nowhere.
inline const char kScriptHost[] = R"PY(
import io, json, os, sys, traceback
try:
    import pyatspi
    # A program on a busy machine may take seconds to answer; the library's
    # own limit (under a second) would read a slow answer as none.
    pyatspi.setTimeout(20000, 30000)
    from gi.repository import GLib
    context = GLib.MainContext.default()
except ImportError:
    context = None
requests = io.open(3, "r", encoding="utf-8")
answers = io.open(4, "w", encoding="utf-8")
for line in requests:
    request = json.loads(line)
    # What the bus told meanwhile (programs come and go).
    while context is not None and context.iteration(False):
        pass
    out, err = io.StringIO(), io.StringIO()
    status = 0
    saved = sys.stdout, sys.stderr, sys.argv
    sys.stdout, sys.stderr, sys.argv = out, err, [request["path"]] + request["args"]
    try:
        with open(request["path"], encoding="utf-8") as source:
            code = compile(source.read(), request["path"], "exec")
        exec(code, {"__name__": "__main__", "__file__": request["path"], "__builtins__": __builtins__})
    except SystemExit as e:
        if isinstance(e.code, int):
            status = e.code
        elif e.code is not None:
            print(e.code, file=err)
            status = 1
    except BaseException:
        traceback.print_exc(file=err)
        status = 1
    finally:
        sys.stdout, sys.stderr, sys.argv = saved
    answers.write(json.dumps({"status": status & 0xff, "out": out.getvalue(), "err": err.getvalue()}) + "\n")
    answers.flush()
)PY";

class ScriptHost {
public:
    ~ScriptHost() { Stop(); }

    // The one host of this test program.
    static ScriptHost& Shared() {
        static ScriptHost host;
        return host;
    }

    // Runs the script file with the arguments; its standard output (and its
    // standard error after it, when `withErrors`) and exit status: 127 when
    // no python3 could run it, -1 when it did not end within `seconds` (the
    // host is ended then, and started afresh for the next script).
    std::string Run(const std::string& path, const std::vector<std::string>& args, int& status,
                    bool withErrors, double seconds) {
        status = 127;
        if (!Started())
            return "";
        QJsonArray list;
        for (const std::string& a : args)
            list.append(QString::fromStdString(a));
        const QByteArray line =
            QJsonDocument(QJsonObject{{"path", QString::fromStdString(path)}, {"args", list}})
                .toJson(QJsonDocument::Compact) +
            "\n";
        // A host that ended meanwhile is started again, once.
        if (!WriteAll(line)) {
            Stop();
            if (!Started() || !WriteAll(line)) {
                Stop();
                return "";
            }
        }
        const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
        for (;;) {
            if (const size_t end = buffer_.find('\n'); end != std::string::npos) {
                const QJsonObject answer =
                    QJsonDocument::fromJson(QByteArray(buffer_.data(), qsizetype(end))).object();
                buffer_.erase(0, end + 1);
                status = answer.value("status").toInt(1);
                std::string out = answer.value("out").toString().toStdString();
                if (withErrors)
                    out += answer.value("err").toString().toStdString();
                return out;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            pollfd p{from_, POLLIN, 0};
            char chunk[65536];
            ssize_t n = 0;
            if (left.count() <= 0 || poll(&p, 1, int(left.count())) <= 0 ||
                (n = read(from_, chunk, sizeof chunk)) <= 0) {
                fprintf(stderr, "gave up after %g s waiting for the script %s\n", seconds, path.c_str());
                status = -1;
                Stop();
                return "";
            }
            buffer_.append(chunk, size_t(n));
        }
    }

private:
    ScriptHost() = default;

    // The session the host reads: a test that moves to another display or
    // bus gets a host of its own there.
    static std::string Session() {
        std::string s;
        for (const char* name : {"DISPLAY", "DBUS_SESSION_BUS_ADDRESS"}) {
            const char* value = std::getenv(name);
            s += std::string(value != nullptr ? value : "") + "\n";
        }
        return s;
    }

    bool Started() {
        if (pid_ > 0 && session_ == Session())
            return true;
        Stop();
        const std::string script = OutputFolder() + "/script-host.py";
        vltest::WriteWholeFile(script, kScriptHost);
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0)
            return false;
        if (pipe2(out, O_CLOEXEC) != 0) {
            close(in[0]);
            close(in[1]);
            return false;
        }
        // Spawned, not forked: a fork copies the test program's page tables.
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 3);
        posix_spawn_file_actions_adddup2(&actions, out[1], 4);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const char* argv[] = {"python3", script.c_str(), nullptr};
        pid_t pid = -1;
        if (posix_spawn(&pid, "/usr/bin/python3", &actions, nullptr, const_cast<char* const*>(argv),
                        environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        if (pid <= 0) {
            close(in[1]);
            close(out[0]);
            return false;
        }
        pid_ = pid;
        to_ = in[1];
        from_ = out[0];
        session_ = Session();
        buffer_.clear();
        return true;
    }

    // A host that ended makes the write fail, without the signal that
    // would end the test program.
    bool WriteAll(const QByteArray& bytes) {
        sigset_t pipe, saved;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, &saved);
        qsizetype done = 0;
        bool failed = false;
        while (done < bytes.size() && !failed) {
            const ssize_t n = write(to_, bytes.constData() + done, size_t(bytes.size() - done));
            failed = n <= 0;
            done += failed ? 0 : n;
        }
        const timespec none{0, 0};
        if (failed && !sigismember(&saved, SIGPIPE))
            sigtimedwait(&pipe, nullptr, &none);
        pthread_sigmask(SIG_SETMASK, &saved, nullptr);
        return !failed;
    }

    void Stop() {
        if (to_ >= 0)
            close(to_);
        if (from_ >= 0)
            close(from_);
        to_ = from_ = -1;
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }

    pid_t pid_ = -1;
    int to_ = -1, from_ = -1;
    std::string buffer_, session_;
};

// Runs the script (its text written to `name`.py in the output folder) with
// the arguments in the shared host; as python3 would run it.
inline std::string RunAccessibleScript(const std::string& name, const char* script,
                                       const std::vector<std::string>& args, int& status,
                                       bool withErrors = true, double seconds = 120) {
    const std::string path = OutputFolder() + "/" + name + ".py";
    vltest::WriteWholeFile(path, script);
    return ScriptHost::Shared().Run(path, args, status, withErrors, seconds);
}

} // namespace programtest
